/*
 * Starts programs under test as child processes, plays the other end of their TCP connections on
 * the loopback address, and looks at their output, exit codes and files. A Process sends its
 * child's output to files, so waiting for text means reading a file again, while a TerminalProcess
 * has to drain a pseudo-terminal as it waits. Both set ended once waitpid has reaped the child,
 * because its pid may belong to another process after that. Waits with a time limit poll against a
 * steady clock. A test that wants small socket buffers has to enter a private network first.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

std::string LinuxProgram(const std::string& name) { return std::string(MOORAGE_BIN_DIR) + "/" + name; }

std::string WindowsProgram(const std::string& name)
{
    return std::string(MOORAGE_WINDOWS_BIN_DIR) + "/" + name + ".exe";
}

bool WindowsBuildPresent() { return FileExists(WindowsProgram("moorage")); }

std::string InCodePage(const char* codePage, const std::string& utf8)
{
    if (strcmp(codePage, "UTF-8") == 0) return utf8;
    iconv_t cd = iconv_open(codePage, "UTF-8");
    if (cd == (iconv_t)-1) throw std::runtime_error(std::string("iconv_open failed for ") + codePage);
    // The room is twice the UTF-8 length plus 4. A two-byte letter gets 8 bytes; if it becomes one
    // byte, iconv leaves outLeft at 7 and the resize below keeps 8 - 7 = 1.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Closed before the result is looked at, so that the throw below does not leak the descriptor.
    iconv_close(cd);
    if (r == (size_t)-1) throw std::runtime_error(std::string("text has no form in ") + codePage);
    out.resize(out.size() - outLeft);
    return out;
}

std::string Console(const std::string& utf8) { return InCodePage(MOORAGE_CONSOLE_CHARSET, utf8); }

namespace {

// The formats are the tests' own expected texts, passed on as they are.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string FormatList(const char* utf8Format, va_list args)
{
    // Text beyond 4095 bytes is cut off, since vsnprintf stays within the buffer and ends it with
    // a zero.
    char buf[4096];
    vsnprintf(buf, sizeof buf, utf8Format, args);
    return buf;
}
#pragma GCC diagnostic pop

} // namespace

std::string Format(const char* utf8Format, ...)
{
    va_list args;
    va_start(args, utf8Format);
    std::string text = FormatList(utf8Format, args);
    va_end(args);
    return text;
}

// The text is put together in UTF-8 and converted as a whole, so string arguments have to be UTF-8
// as well.
std::string ConsoleFormat(const char* utf8Format, ...)
{
    va_list args;
    va_start(args, utf8Format);
    std::string text = FormatList(utf8Format, args);
    va_end(args);
    return Console(text);
}

// Drops a carriage return just when a newline follows it: "a\r\r\nb" becomes "a\r\nb", and one at
// the end of the text stays.
std::string WithoutCR(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

bool IsPrefix(const std::string& part, const std::string& whole)
{
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

std::string SystemText(int code) { return std::string(strerror(code)) + "\n"; }

// The block is 256 bytes whatever the name's length: "abc" is followed by 253 zeros, and a name of
// 256 bytes or more fills it with no closing zero.
std::string NameBlock(const std::string& name)
{
    std::string block(256, '\0');
    block.replace(0, std::min<size_t>(name.size(), 256), name.substr(0, 256));
    return block;
}

std::string WireCount(int32_t value)
{
    // Unsigned, so that negative counts shift as plain bits. The low byte goes first: 258 gives 02
    // 01 00 00, and -1 gives four FF bytes.
    uint32_t v = (uint32_t)value;
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = (char)((v >> (8 * i)) & 0xFF);
    return bytes;
}

std::string TransferBytes(const std::string& name, int32_t announced, const std::string& body)
{
    return NameBlock(name) + WireCount(announced) + body;
}

// The generator's sequence is fixed by its seed, so a failing test sees the same bytes again, and
// a longer text begins with the shorter one of the same seed.
std::string RandomBytes(size_t length, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = (char)(gen() & 0xFF);
    return bytes;
}

TempDir::TempDir()
{
    // An array and not a literal, because mkdtemp writes the chosen name over the X characters.
    char tmpl[] = "/tmp/moorage-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path + "'";
    // A failed removal is just reported, since throwing from a destructor would end the test
    // program.
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), (std::streamsize)content.size());
}

bool FileExists(const std::string& path)
{
    // lstat looks at the link itself, so a dangling symbolic link exists here, though FileSize
    // gives -1 for it.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_size;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

Process::Process(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::vector<std::string>& extraEnv)
{
    outPath = logs.File("stdout");
    errPath = logs.File("stderr");
    int pipeFds[2];
    // Close-on-exec keeps the write end out of the started program. If it held its own input open,
    // it would not see the end of input after CloseInput. The copy that dup2 makes on descriptor 0
    // does not carry the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A session of its own keeps signals from the test run's terminal, such as an interrupt
        // key, away from the child.
        setsid();
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(pipeFds[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        // Exit code 126 tells of a working directory that could not be entered, 127 of a program
        // that could not be run. _exit is used so that the forked copy does not flush the parent's
        // buffered output a second time.
        if (chdir(workDir.c_str()) != 0) _exit(126);
        // putenv keeps the pointer it is given, hence the copy. This runs after the fork, so the
        // tests' own environment is unchanged.
        for (const std::string& e : extraEnv) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[0]);
    input = pipeFds[1];
}

// SIGKILL ends a stopped child too, so the waitpid after it does not hang on a child that Stop has
// halted.
Process::~Process()
{
    CloseInput();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// Repeats after partial writes and blocks while the pipe is full, until the child reads. After
// CloseInput, or at a failed write, the rest is dropped without a report.
void Process::Write(const std::string& text)
{
    size_t done = 0;
    while (input >= 0 && done < text.size()) {
        ssize_t n = write(input, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
}

void Process::CloseInput()
{
    if (input >= 0) close(input);
    // The -1 makes a second call, such as the destructor's, do nothing instead of closing a
    // descriptor number that may have been reused.
    input = -1;
}

int Process::Wait(int timeoutMs)
{
    auto start = Clock::now();
    while (!ended) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        // Out of time: the child is killed and reaped and the caller gets -1. A later Wait skips
        // the loop and decodes the stored status, normally 128 + 9 = 137.
        if (MsSince(start) > timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ended = true;
            return -1;
        }
        Pause(5);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Process::Signal(int sig)
{
    // Once the child is reaped its pid may name another process, so no signal is sent.
    if (!ended) kill(pid, sig);
}

// Sending SIGSTOP does not mean that the child has halted yet, so this waits until waitpid reports
// it. True means that the child stands still until Continue; false means that it has ended or did
// not stop within ten seconds.
bool Process::Stop()
{
    if (ended) return false;
    if (stopped) return true;
    kill(pid, SIGSTOP);
    auto start = Clock::now();
    while (MsSince(start) <= 10000) {
        // A separate variable, so that a report of a mere stop does not land in status, which Wait
        // decodes as an ending.
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG | WUNTRACED);
        if (r == pid && WIFSTOPPED(st)) {
            stopped = true;
            return true;
        }
        if (r == pid) {
            // waitpid hands out an ending once, so it is kept here for a later Wait.
            status = st;
            ended = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

void Process::Continue()
{
    if (!ended) kill(pid, SIGCONT);
    // Without this the next Stop would return true at once while the child runs.
    stopped = false;
}

// Looking may reap the child; its status is kept, so Wait still gives the right exit code.
bool Process::Running()
{
    if (ended) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return !ended;
}

std::string Process::Stdout() const { return ReadFile(outPath); }
std::string Process::Stderr() const { return ReadFile(errPath); }

// Lets the two programs run in turns of about a millisecond, so that the file grows in small steps
// and the transfer can be caught half done. On success both are left stopped with at least size
// bytes stored, and the caller has to continue them; after a timeout or an ending both are
// continued here.
bool StepUntilStored(Process& sender, Process& receiver, const std::string& path, int64_t size,
                     int timeoutMs)
{
    auto start = Clock::now();
    if (!receiver.Stopped()) {
        fprintf(stderr, "StepUntilStored: the receiver was not stopped before the sender started\n");
        return false;
    }
    bool running = true;
    while (running && MsSince(start) <= timeoutMs) {
        // The sender fills the buffers towards the stopped receiver...
        sender.Continue();
        Pause(1);
        running = sender.Stop();
        // ...and the receiver takes what they hold from the stopped sender.
        receiver.Continue();
        Pause(1);
        // receiver.Stop() stands first so that it is called even when the sender has ended; the
        // other way round, && would skip it.
        running = receiver.Stop() && running;
        if (running && FileSize(path) >= size) return true;
    }
    sender.Continue();
    receiver.Continue();
    return false;
}

int64_t ReadOffset(pid_t pid, const std::string& path)
{
    // The links under /proc name the resolved file, so symbolic links in the given path have to be
    // resolved before comparing.
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return -1;
    std::string wanted = real;
    free(real);
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) return -1;
    int64_t offset = -1;
    while (dirent* e = readdir(d)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // The entries "." and ".." are not links, so readlink fails on them and they are passed
        // over here too.
        if (n <= 0 || std::string(target, (size_t)n) != wanted) continue;
        std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        // The info begins with "pos:" and a tab; atoll skips the tab and reads the decimal offset.
        // The first descriptor that matches decides.
        if (info.compare(0, 4, "pos:") == 0) offset = atoll(info.c_str() + 4);
        break;
    }
    closedir(d);
    return offset;
}

// Counts without overlap: "aaa" holds "aa" once, as the search goes on behind the match. The
// needle must not be empty, since its length is what moves the search forward.
int Occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Counts from the start of the output and not from the last call, so waiting for a second line
// with the same text needs count 2.
bool Process::WaitForStdout(const std::string& needle, int timeoutMs, int count) const
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        if (Occurrences(Stdout(), needle) >= count) return true;
        Pause(5);
    }
    return false;
}

std::vector<std::string> Redirected(const std::string& program, const std::string& redirect)
{
    if (redirect.empty()) return {program};
    // The program's path is passed as $0 and so needs no quoting, while redirect is read as shell
    // text. exec puts the program in the shell's place, so the pid, signals and exit code are its
    // own.
    return {"/bin/sh", "-c", "exec \"$0\" " + redirect, program};
}

// The input is written in full before the wait. That works with large outputs because they go to
// files, where the child does not block as it would on a full pipe.
Outcome RunToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::string& input, int timeoutMs)
{
    Process p(argv, workDir);
    p.Write(input);
    p.CloseInput();
    int code = p.Wait(timeoutMs);
    return Outcome{code, p.Stdout(), p.Stderr()};
}

bool WaitForListen(int port, int timeoutMs)
{
    char local[32];
    // The kernel's table shows ports in upper-case hex, so 9000 is looked for as ":2328", with no
    // remote end and the listening state 0A. Reading the table avoids a trial connection that the
    // program would take for a real one.
    snprintf(local, sizeof local, ":%04X 00000000:0000 0A", port);
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        if (ReadFile("/proc/net/tcp").find(local) != std::string::npos) return true;
        Pause(5);
    }
    return false;
}

namespace {

// Whether EnterPrivateNetwork made this process's network namespace, whose
// settings no other process shares.
bool inPrivateNetwork = false;

// A user namespace in which this user is root, for what a test may do in a
// namespace of its own (network, mounts) without root outside.
bool EnterOwnUserNamespace()
{
    // Read before unshare, because in the new namespace the ids have no mapping yet and would not
    // show their outside values.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    // The kernel wants setgroups denied before a process without privileges may write its group
    // map. Each map line then ties id 0 inside to one id outside.
    WriteFile("/proc/self/setgroups", "deny");
    WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    // WriteFile reports no errors, so being root now is the proof that the user map was accepted.
    return geteuid() == 0;
}

bool EnterNamespace(const std::string& path, int type)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool entered = fd >= 0 && setns(fd, type) == 0;
    if (fd >= 0) close(fd);
    return entered;
}

} // namespace

bool EnterNetworkOf(pid_t holder)
{
    std::string ns = "/proc/" + std::to_string(holder) + "/ns/";
    struct stat own, theirs;
    if (stat("/proc/self/ns/user", &own) != 0 || stat((ns + "user").c_str(), &theirs) != 0) return false;
    // Joining the user namespace one is already in fails, hence the comparison of inode numbers.
    // It comes before the network namespace because the right to enter that one comes with it.
    if (own.st_ino != theirs.st_ino && !EnterNamespace(ns + "user", CLONE_NEWUSER)) return false;
    return EnterNamespace(ns + "net", CLONE_NEWNET);
}

bool EnterPrivateNetwork()
{
    if (geteuid() != 0 && !EnterOwnUserNamespace()) return false;
    if (unshare(CLONE_NEWNET) != 0) return false;
    // A new network namespace has its loopback device down, and connections to it would fail. The
    // flags are read first so that IFF_UP is added to those already set.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = (short)(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    inPrivateNetwork = up;
    return up;
}

bool ShrinkSocketBuffers()
{
    // Outside a private namespace these writes would change the settings that other programs use.
    if (!inPrivateNetwork) return false;
    WriteFile("/proc/sys/net/ipv4/tcp_rmem", "4096 65536 262144");
    WriteFile("/proc/sys/net/ipv4/tcp_wmem", "4096 65536 262144");
    // The kernel prints the three numbers with tabs between them, whatever was written. Reading
    // them back shows whether the writes took effect.
    return ReadFile("/proc/sys/net/ipv4/tcp_rmem") == "4096\t65536\t262144\n" &&
           ReadFile("/proc/sys/net/ipv4/tcp_wmem") == "4096\t65536\t262144\n";
}

// Tries again with a fresh socket until the port accepts, because a socket whose connect failed
// cannot be relied on for another try. After the timeout fd is -1.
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
        close(fd);
        fd = -1;
        Pause(10);
    }
}

Peer::~Peer() { Close(); }

// The Peer takes over the descriptor and closes it; -1 stands for no connection.
Peer Peer::Adopt(int connectedFd)
{
    Peer p{Adopted{}};
    p.fd = connectedFd;
    return p;
}

// The source is set to -1, or its destructor would close the connection that has just moved.
Peer::Peer(Peer&& other) noexcept : fd(other.fd) { other.fd = -1; }

Listener::Listener(int port)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Lets a port be bound again while closed connections of an earlier test still linger on it.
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
        // MSG_NOSIGNAL turns a connection closed by the other end into a failed send instead of a
        // SIGPIPE that would end the test program.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Without the delay option the kernel could join small pieces, and the pause gives the reader time
// to take each one alone. Ten bytes with piece 4 go out as 4, 4 and 2; piece must be above zero.
bool Peer::SendInPieces(const std::string& bytes, size_t piece)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
    for (size_t i = 0; i < bytes.size(); i += piece) {
        if (!Send(bytes.substr(i, piece))) return false;
        Pause(2);
    }
    return true;
}

// Returns what came, which is fewer than n bytes after a timeout, a close or an error. Each recv
// asks for no more than is still wanted, so later bytes wait for the next call.
std::string Peer::Receive(size_t n, int timeoutMs)
{
    std::string got;
    auto start = Clock::now();
    while (got.size() < n) {
        int left = (int)(timeoutMs - MsSince(start));
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) break;
        char buf[65536];
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, (size_t)r);
    }
    return got;
}

// Bytes that arrive before the close are read and thrown away, and a reset counts as a close. A
// quiet connection gives revents 0 every 50 ms, which leads back to the time check.
bool Peer::SeesClose(int timeoutMs)
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) < 0) return false;
        if (p.revents == 0) continue;
        char buf[4096];
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
        if (r < 0) return false;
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
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset
    // instead of an orderly end.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

// Sends the name, waits for the four-byte answer, then sends count and body together and closes.
// The count is sent as given, so a test can announce more or less than the body holds. The result
// is shorter than four bytes if the answer did not come in time.
std::string Transfer(Peer& peer, const std::string& name, int32_t announced, const std::string& body,
                     int timeoutMs)
{
    peer.Send(NameBlock(name));
    std::string held = peer.Receive(4, timeoutMs);
    peer.Send(WireCount(announced) + body);
    peer.Close();
    return held;
}

// A receiver that does not listen on port 9000 in time does not throw; listening is false then,
// and the test has to look at it.
RunningReceiver::RunningReceiver(const std::vector<std::string>& argv, int listenTimeoutMs)
    : proc(argv, dir.Path()), listening(WaitForListen(9000, listenTimeoutMs))
{
}

bool RunningReceiver::WaitForText(const std::string& utf8, int count, int timeoutMs) const
{
    return proc.WaitForStdout(Console(utf8), timeoutMs, count);
}

OutputTail::OutputTail(pid_t pid, int stream)
    : path("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(stream))
{
}

void OutputTail::Gather()
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[65536];
    for (;;) {
        // Reads at its own offset through a newly opened descriptor, so the program's position in
        // its output file is not moved. When the open fails, the text gathered before is kept.
        ssize_t n = pread(fd, buf, sizeof buf, (off_t)offset);
        if (n <= 0) break;
        pending.append(buf, (size_t)n);
        offset += (size_t)n;
    }
    close(fd);
}

// Counts in the text since the last Take and leaves it in place. Output is gathered before the
// clock is checked, so a timeout of 0 still looks once.
bool OutputTail::WaitFor(const std::string& needle, int timeoutMs, int count)
{
    auto start = Clock::now();
    for (;;) {
        Gather();
        if (Occurrences(pending, needle) >= count) return true;
        if (MsSince(start) > timeoutMs) return false;
        Pause(1);
    }
}

std::string OutputTail::Take()
{
    Gather();
    std::string text;
    // The swap empties pending while offset stays, so the next WaitFor sees newer output alone.
    text.swap(pending);
    return text;
}

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv, const std::string& workDir)
{
    // O_NOCTTY keeps the terminal from becoming the test program's own; it is meant for the child.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    std::string slave = ptsname(master);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A session leader without a terminal takes the first one it opens.
        setsid();
        int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0) _exit(126);
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        if (tty > 2) close(tty);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
}

TerminalProcess::~TerminalProcess()
{
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (master >= 0) close(master);
}

// The bytes arrive as if typed, so the terminal's settings apply: by default a byte of value 3
// interrupts the program.
void TerminalProcess::Write(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(master, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
}

// Does one read of at most 4096 bytes per call, so callers repeat it until they have what they
// need.
void TerminalProcess::Gather(int timeoutMs)
{
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) output.append(buf, (size_t)n);
    else Pause(timeoutMs); // the terminal's last user has gone: nothing more comes
}

// Searches everything gathered since the start, so text that was seen before is found at once.
bool TerminalProcess::WaitForOutput(const std::string& needle, int timeoutMs)
{
    auto start = Clock::now();
    while (output.find(needle) == std::string::npos) {
        int left = (int)(timeoutMs - MsSince(start));
        if (left <= 0) return false;
        Gather(std::min(left, 50));
    }
    return true;
}

int TerminalProcess::WaitForExit(int timeoutMs)
{
    auto start = Clock::now();
    while (!ended) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        // Unlike Process::Wait, a timeout leaves the program running, so the caller may go on and
        // wait again.
        if (MsSince(start) > timeoutMs) return -1;
        Gather(5); // keeps the terminal drained so that the program never blocks on it
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace harness
