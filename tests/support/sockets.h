// Raw TCP peers and listeners on loopback that speak exact bytes to the
// programs, and a receiver started for them to talk to.
#pragma once

#include "files.h"
#include "processes.h"
#include "text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// Waits until something listens on 127.0.0.1:port in this network namespace.
bool WaitForListen(int port, int timeoutMs);

// Waits until process pid is in a network namespace other than this one and
// something listens on port there. A process started through unshare is in
// ours until unshare has run: entering its namespace before that enters ours.
bool WaitForListenInOwnNetwork(int pid, int port, int timeoutMs);

// A raw TCP peer on loopback.
class Peer {
public:
    // Connects to 127.0.0.1:port, retrying for up to timeoutMs.
    explicit Peer(int port = 9000, int timeoutMs = 5000);
    // Takes over a connected socket (from Listener::Accept).
    static Peer Adopt(int connectedFd);
    Peer(Peer&& other) noexcept;
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connected() const { return fd >= 0; }
    bool Send(const std::string& bytes);
    // Sends bytes in pieces of the given size, pausing briefly between them.
    bool SendInPieces(const std::string& bytes, size_t piece);
    // Receives exactly n bytes, or fewer when the peer closes or timeoutMs passes.
    std::string Receive(size_t n, int timeoutMs = 5000);
    // True when the other side has closed (reads end of stream) within timeoutMs.
    bool SeesClose(int timeoutMs = 5000);
    // True when the other side's end of the stream has arrived within
    // timeoutMs, behind everything it sent, none of which is read here.
    bool SeesEndUnread(int timeoutMs = 5000) const;
    void ShutdownWrite();
    void Close();
    // Closes with a reset instead of an orderly end.
    void Reset();
    int Fd() const { return fd; }
    // The port of this end, as the receiver prints it.
    int LocalPort() const;

private:
    struct Adopted {};
    explicit Peer(Adopted) {}
    int fd = -1;
};

// One whole connection on a connected peer: the name block; once the held
// size has come back (within timeoutMs), the announced size and the body;
// then the close. Returns the held size as its 4 raw bytes.
std::string Transfer(Peer& peer, const std::string& name, int32_t announced, const std::string& body,
                     int timeoutMs = 5000);

// A raw listening socket on 127.0.0.1:port, standing in for the receiver
// when a test needs exact bytes from a sender.
class Listener {
public:
    explicit Listener(int port = 9000);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool Listening() const { return fd >= 0; }
    // The next connection; not Connected() when none came within timeoutMs.
    Peer Accept(int timeoutMs = 10000);

private:
    int fd = -1;
};

// A receiver started in a fresh working directory, listening when the
// constructor returns (Listening() tells whether it got there).
class RunningReceiver {
public:
    explicit RunningReceiver(const std::vector<std::string>& argv = {LinuxProgram("moorage")},
                             int listenTimeoutMs = 10000);
    bool Listening() const { return listening; }
    const TempDir& Dir() const { return dir; }
    Process& Proc() { return proc; }
    std::string Out() const { return WithoutCR(proc.Stdout()); }
    std::string Err() const { return WithoutCR(proc.Stderr()); }
    // Waits until standard output holds the console form of a UTF-8 text,
    // count times.
    bool WaitForText(const std::string& utf8, int count = 1, int timeoutMs = 10000) const;

private:
    TempDir dir;
    Process proc;
    bool listening;
};

} // namespace harness
