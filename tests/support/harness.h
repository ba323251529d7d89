// Test support: runs the real programs with scripted standard input, reads
// their console, and speaks exact bytes to them as a raw socket peer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// Paths of the built programs: Linux ones, and the Windows .exe files run
// under wine.
std::string LinuxProgram(const std::string& name);
std::string WindowsProgram(const std::string& name);
bool WindowsBuildPresent();

// A console text as the programs write it: the UTF-8 text of the test turned
// into the build's console code page (CP949, or UTF-8).
std::string Console(const std::string& utf8);
// Printf-style formatting of a UTF-8 text, then Console.
std::string ConsoleFormat(const char* utf8Format, ...);
// A UTF-8 text in the named code page (an iconv name such as "CP949"), for
// a build whose console code page is not this build's.
std::string InCodePage(const char* codePage, const std::string& utf8);
// Printf-style formatting of a UTF-8 text, staying UTF-8.
std::string Format(const char* utf8Format, ...);
// The program's output with Windows' CR LF line ends turned into LF.
std::string WithoutCR(const std::string& text);
// How often needle stands in text.
int Occurrences(const std::string& text, const std::string& needle);

// Whether whole begins with part.
bool IsPrefix(const std::string& part, const std::string& whole);
// The system's text for an error number with its line end, as perror ends a line.
std::string SystemText(int code);

// Protocol bytes.
std::string NameBlock(const std::string& name);
std::string WireCount(int32_t value);
std::string RandomBytes(size_t length, uint32_t seed);
// The bytes of one whole transfer as a resuming sender sends them when
// nothing is held: name block, announced size, body.
std::string TransferBytes(const std::string& name, int32_t announced, const std::string& body);

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path); // -1 when missing
// The names in a directory but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> Entries(const std::string& dir);

// A started program. Its standard output and error go to files that can be
// read while it runs; it runs in a session of its own, without a
// controlling terminal. The destructor kills it by its pid if it still runs.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& workDir,
            const std::vector<std::string>& extraEnv = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void Write(const std::string& input);
    void CloseInput();
    // Exit code 0..255, or -1 when it did not end within timeoutMs (it is
    // then killed), or 128+signal when a signal ended it.
    int Wait(int timeoutMs);
    void Signal(int sig);
    // Stops it (SIGSTOP) and returns once it has stopped: true, or false
    // when it has ended instead or did not stop within 10 s.
    bool Stop();
    // Lets it go on after Stop().
    void Continue();
    bool Stopped() const { return stopped; }
    bool Running();
    pid_t Pid() const { return pid; }
    std::string Stdout() const;
    std::string Stderr() const;
    // Waits until standard output holds needle (count times); false after timeoutMs.
    bool WaitForStdout(const std::string& needle, int timeoutMs, int count = 1) const;

private:
    pid_t pid = -1;
    int input = -1;
    int status = -1;
    bool ended = false;
    bool stopped = false;
    std::string outPath, errPath;
    TempDir logs;
};

// Moves a transfer on from a sending program to a receiving one in steps
// that the socket buffers between them bound, whatever the load: the two
// never run at the same time, so a step moves at most what those buffers
// hold. Returns with both stopped once the file at path holds at least size
// bytes; false (both going on again) when that does not come within
// timeoutMs or either program ends. The receiver must have been stopped
// before the sender was started: otherwise the two run freely until the
// first step, and under load that can be most of the body.
bool StepUntilStored(Process& sender, Process& receiver, const std::string& path, int64_t size,
                     int timeoutMs);

// How far a program has read a file that it holds open: the offset of its
// descriptor for path; -1 when it holds none.
int64_t ReadOffset(pid_t pid, const std::string& path);

// The command that runs program with shell redirections (such as "<&- >&-")
// applied to it; the program itself when there are none. The shell execs the
// program, so the pid is the program's own.
std::vector<std::string> Redirected(const std::string& program, const std::string& redirect);

// Starts a program with all of its input given at once, and waits for it.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};
Outcome RunToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::string& input, int timeoutMs);

// Waits until something listens on 127.0.0.1:port in this network namespace.
bool WaitForListen(int port, int timeoutMs);

// Makes this process's own network namespace with the loopback up, so that
// every test can run the receiver on 127.0.0.1:9000 without colliding with
// another. Without root the namespace belongs to a user namespace of the
// process's own, in which the user is root. False when neither can be made.
bool EnterPrivateNetwork();
// Enters the network namespace of a running process (and its user namespace
// where that is not ours); false when it cannot.
bool EnterNetworkOf(pid_t holder);

// Keeps the bytes in flight small (some 256 KiB each way), so that a sender
// stopped or killed just after the stored file passes a size has not already
// handed the rest of the file to the kernel, and a slow reader holds the
// sender back. Only in the namespace that EnterPrivateNetwork made; false,
// changing nothing, elsewhere.
bool ShrinkSocketBuffers();
// Why a test that needs ShrinkSocketBuffers() is skipped without them.
const char* const NO_SMALL_BUFFERS = "needs a network namespace of its own (run it through ctest, as root or "
                                     "where user namespaces are allowed) to keep the bytes in flight small";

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

// Follows what a running program writes to its standard output (stream 1) or
// error (stream 2), through /proc, so that long runs are read piece by piece
// instead of whole every time.
class OutputTail {
public:
    OutputTail(pid_t pid, int stream);
    // Waits until the text gathered since the last Take() holds needle, count
    // times; false after timeoutMs.
    bool WaitFor(const std::string& needle, int timeoutMs, int count = 1);
    // The text gathered since the last Take(), with what has come meanwhile.
    std::string Take();

private:
    void Gather();
    std::string path;
    size_t offset = 0;
    std::string pending;
};

// A program started on a pseudo-terminal of its own, which is its controlling
// terminal and its standard input, output and error, as when a user starts it
// at a console. The destructor kills it by its pid if it still runs.
class TerminalProcess {
public:
    TerminalProcess(const std::vector<std::string>& argv, const std::string& workDir);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Types text at the terminal.
    void Write(const std::string& text);
    // Reads the terminal until what it showed holds needle; false after timeoutMs.
    bool WaitForOutput(const std::string& needle, int timeoutMs);
    const std::string& Output() const { return output; }
    // Exit code 0..255 (128+signal when a signal ended it) once it has ended;
    // -1 when it still runs after timeoutMs (it is left running).
    int WaitForExit(int timeoutMs);

private:
    void Gather(int timeoutMs);
    pid_t pid = -1;
    int master = -1;
    bool ended = false;
    int status = 0;
    std::string output;
};

} // namespace harness
