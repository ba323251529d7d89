/*
 * Gives the tests exact control over both ends of a loopback connection and tells them when a
 * program is ready for one. Readiness is read from the kernel's socket tables rather than by
 * connecting, so the program under test sees no extra connection. A Peer owns one descriptor,
 * which it gets by connecting or from Listener::Accept, and -1 stands for none. The waits poll
 * against a deadline and report failure through their result. RunningReceiver ties a working
 * directory, a process and the wait for its port together.
 */
#include "sockets.h"

#include "waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace harness {

namespace {

// A listening entry for port in a table of /proc/.../net/tcp.
bool Listens(const std::string& table, int port)
{
    char local[32];
    // The table has ports in upper-case hex and 0A as the state of a listening socket: for 9000
    // the text is ":2328 00000000:0000 0A". It begins at the colon, so a listener on any local
    // address matches.
    snprintf(local, sizeof local, ":%04X 00000000:0000 0A", port);
    return table.find(local) != std::string::npos;
}

// The link's text identifies the namespace, so two processes share one when their texts are equal.
// readlink adds no terminating zero, hence the length; a process that cannot be read gives an
// empty string.
std::string NetworkOf(const std::string& process)
{
    char link[256];
    ssize_t n = readlink(("/proc/" + process + "/ns/net").c_str(), link, sizeof link);
    return n > 0 ? std::string(link, (size_t)n) : std::string();
}

} // namespace

bool WaitForListen(int port, int timeoutMs)
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        if (Listens(ReadFile("/proc/net/tcp"), port)) return true;
        Pause(5);
    }
    return false;
}

bool WaitForListenInOwnNetwork(int pid, int port, int timeoutMs)
{
    const std::string process = std::to_string(pid);
    const std::string ours = NetworkOf("self");
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        std::string theirs = NetworkOf(process);
        if (!theirs.empty() && theirs != ours && Listens(ReadFile("/proc/" + process + "/net/tcp"), port)) return true;
        Pause(5);
    }
    return false;
}

Peer::Peer(int port, int timeoutMs)
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr*)&addr, sizeof addr) == 0) return;
        // Each try takes a new socket, because the state of one whose connect failed is
        // unspecified.
        close(fd);
        fd = -1;
        Pause(10);
    }
}

Peer::~Peer() { Close(); }

Peer Peer::Adopt(int connectedFd)
{
    // The tag picks the constructor that does not connect; the default one would try port 9000.
    Peer p{Adopted{}};
    p.fd = connectedFd;
    return p;
}

// The source gives up its descriptor, or its destructor would close the connection under the new
// owner.
Peer::Peer(Peer&& other) noexcept : fd(other.fd) { other.fd = -1; }

Listener::Listener(int port)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets the port be bound again while connections of an earlier listener are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        fd = -1;
    }
}

Listener::~Listener()
{
    if (fd >= 0) close(fd);
}

Peer Listener::Accept(int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, timeoutMs) <= 0) return Peer::Adopt(-1);
    return Peer::Adopt(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
}

bool Peer::Send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
        // test process. send may also take only part of the bytes, so the loop goes on from done.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

bool Peer::SendInPieces(const std::string& bytes, size_t piece)
{
    int one = 1;
    // Turns off the joining of small writes, which could otherwise merge pieces while earlier ones
    // are unacknowledged. piece must be above zero, or the loop below would not advance.
    setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
    for (size_t i = 0; i < bytes.size(); i += piece) {
        if (!Send(bytes.substr(i, piece))) return false;
        Pause(2);
    }
    return true;
}

std::string Peer::Receive(size_t n, int timeoutMs)
{
    std::string got;
    auto start = Clock::now();
    while (got.size() < n) {
        // timeoutMs bounds the whole call, not each read.
        int left = (int)(timeoutMs - MsSince(start));
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[65536];
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call.
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, (size_t)r);
    }
    return got;
}

bool Peer::SeesClose(int timeoutMs)
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) < 0) return false;
        // Only this 50 ms slice has passed with nothing to report; the deadline decides whether to
        // go on.
        if (p.revents == 0) continue;
        char buf[4096];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        // A reset counts as a close too: Linux sends one when a socket is closed with unread data.
        // Data that comes before the close is read and dropped.
        if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
        if (r < 0) return false;
    }
    return false;
}

bool Peer::SeesEndUnread(int timeoutMs) const
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
        // The kernel enters this state once the other side's end has arrived in order, so all the
        // data before it has arrived as well.
        if (info.tcpi_state == TCP_CLOSE_WAIT) return true;
        Pause(10);
    }
    return false;
}

int Peer::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd, (sockaddr*)&addr, &len);
    return ntohs(addr.sin_port);
}

void Peer::ShutdownWrite() { shutdown(fd, SHUT_WR); }

void Peer::Close()
{
    if (fd >= 0) close(fd);
    fd = -1;
}

void Peer::Reset()
{
    if (fd < 0) return;
    // Lingering for zero seconds makes close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

std::string Transfer(Peer& peer, const std::string& name, int32_t announced, const std::string& body,
                     int timeoutMs)
{
    peer.Send(NameBlock(name));
    std::string held = peer.Receive(4, timeoutMs);
    peer.Send(WireCount(announced) + body);
    peer.Close();
    return held;
}

// Members are initialised in the order of their declaration: the directory exists before the
// process starts in it, and the port is watched only after that.
RunningReceiver::RunningReceiver(const std::vector<std::string>& argv, int listenTimeoutMs)
    : proc(argv, dir.Path()), listening(WaitForListen(9000, listenTimeoutMs))
{
}

bool RunningReceiver::WaitForText(const std::string& utf8, int count, int timeoutMs) const
{
    return proc.WaitForStdout(Console(utf8), timeoutMs, count);
}

} // namespace harness
