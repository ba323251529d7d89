// Coverage-guided fuzzing of the receiver's handling of one connection: each
// input is the whole byte stream a sender sends, up to its close. One real
// ReceiveServer on 127.0.0.1:9000, in a network namespace of this process's
// own, serves each input as one connection.
//
// Checked for every input, beyond the sanitizers: the receiver sent nothing
// but the held size, in the form of the request (4 bytes, or the large
// answer's 12); nothing outside its working directory changed; inside it, a
// file exists only when the name reached the body step, named by the final
// component, holding exactly the bytes after the announced size.
#include "harness.h"
#include "receive_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int reportFd = 2;
std::string top;  // the sentinel directory around the working directory
std::string work; // the receiver's working directory
struct stat victimBefore;
ReceiveServer* server = nullptr;

[[noreturn]] void Fault(const std::string& what)
{
    std::string line = "receiver_fuzz: " + what + "\n";
    ssize_t ignored = write(reportFd, line.data(), line.size());
    (void)ignored;
    abort();
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) Fault("cannot list " + dir);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

std::string Read(const std::string& path)
{
    std::string content;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) Fault("cannot read " + path);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
    fclose(f);
    return content;
}

int Connect()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(9000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (sockaddr*)&addr, sizeof addr) != 0) Fault("cannot connect to the receiver");
    return fd;
}

void SendAll(int fd, const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        // The receiver may close early (no NUL in the name, zero announced size).
        if (n <= 0) break;
        done += (size_t)n;
    }
    shutdown(fd, SHUT_WR);
}

std::string Drain(int fd)
{
    std::string got;
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

// Whether the input opens with a request of the form whose tag it is: a
// whole block whose bytes after the name's NUL are zeros up to byte 239,
// then the tag.
bool TaggedRequest(const uint8_t* data, size_t size, const char* tag)
{
    if (size < 256 || memcmp(data + 240, tag, 16) != 0) return false;
    const void* nul = memchr(data, 0, 240);
    if (nul == nullptr) return false;
    for (const uint8_t* p = (const uint8_t*)nul; p < data + 240; ++p) {
        if (*p != 0) return false;
    }
    return true;
}

bool LargeRequest(const uint8_t* data, size_t size) { return TaggedRequest(data, size, "moorage large 64"); }
// The checked form: the sender's verdict on the held bytes (byte 256; 1:
// they agree, which they always do here, where nothing is held), then the
// large announcement.
bool CheckedRequest(const uint8_t* data, size_t size) { return TaggedRequest(data, size, "moorage check 64"); }

// Where the announced size starts, and where the body does: behind the
// announced size of the request's form.
size_t AnnouncementStart(const uint8_t* data, size_t size) { return CheckedRequest(data, size) ? 257 : 256; }
size_t BodyStart(const uint8_t* data, size_t size)
{
    if (CheckedRequest(data, size)) return 265;
    return LargeRequest(data, size) ? 264 : 260;
}

// The file the input may create: the final component of a name that reaches
// the body step; "" when none does.
std::string Target(const uint8_t* data, size_t size)
{
    size_t body = BodyStart(data, size);
    if (size < body) return "";
    if (CheckedRequest(data, size) && data[256] != 1) return "";
    const void* nul = memchr(data, 0, 256);
    if (nul == nullptr) return "";
    std::string name((const char*)data, (size_t)((const uint8_t*)nul - data));
    int64_t announced = 0;
    size_t from = AnnouncementStart(data, size);
    memcpy(&announced, data + from, body - from);
    if (announced == 0) return "";
    size_t at = name.find_last_of("/\\:");
    std::string stored = at == std::string::npos ? name : name.substr(at + 1);
    if (stored.empty() || stored == "." || stored == "..") return "";
    return stored;
}

void CheckAndClear(const uint8_t* data, size_t size, const std::string& answer)
{
    std::string none(4, '\0');
    if (LargeRequest(data, size)) none = std::string("L64\xFF", 4) + std::string(8, '\0');
    // The checked answer goes on with its state, the digest and the receipt.
    bool checked = CheckedRequest(data, size);
    if (checked) none = std::string("C64\xFF", 4) + std::string(8, '\0');
    std::string told = checked ? answer.substr(0, none.size()) : answer;
    if (!answer.empty() && told != none) Fault("the receiver answered other than held size 0");
    std::vector<std::string> outside = Entries(top);
    if (outside.size() != 2) Fault("something appeared beside the working directory");
    struct stat victim;
    if (stat((top + "/victim").c_str(), &victim) != 0 || victim.st_size != victimBefore.st_size ||
        victim.st_mtim.tv_nsec != victimBefore.st_mtim.tv_nsec ||
        victim.st_mtim.tv_sec != victimBefore.st_mtim.tv_sec) {
        Fault("the file beside the working directory changed");
    }
    std::string target = Target(data, size);
    struct stat stored;
    if (!target.empty() && stat((work + "/" + target).c_str(), &stored) != 0) {
        Fault("the name reached the body step, but no file was stored: " + target);
    }
    for (const std::string& name : Entries(work)) {
        std::string path = work + "/" + name;
        if (name != target) Fault("a file appeared that no name reached the body step with: " + name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) Fault("not a regular file: " + name);
        size_t start = BodyStart(data, size);
        std::string body((const char*)data + start, size - start);
        if (Read(path) != body) Fault("the stored file differs from the body sent: " + name);
        if (unlink(path.c_str()) != 0) Fault("cannot clear " + path);
    }
}

// Removes the directories made at the start, when the run ends normally.
void RemoveDirectories()
{
    for (const std::string& name : Entries(work)) unlink((work + "/" + name).c_str());
    rmdir(work.c_str());
    unlink((top + "/victim").c_str());
    rmdir(top.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer may close standard error later (-close_fd_mask); faults of
    // our own still need a way out.
    reportFd = dup(2);
    if (!harness::EnterPrivateNetwork()) {
        fprintf(stderr, "receiver_fuzz: needs a network namespace of its own (root, or user namespaces)\n");
        exit(1);
    }
    char tmpl[] = "/tmp/receiver-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Fault("mkdtemp failed");
    top = tmpl;
    work = top + "/work";
    if (mkdir(work.c_str(), 0755) != 0) Fault("mkdir failed");
    FILE* victim = fopen((top + "/victim").c_str(), "wb");
    if (victim == nullptr) Fault("cannot make the sentinel file");
    fputs("outside the working directory\n", victim);
    fclose(victim);
    stat((top + "/victim").c_str(), &victimBefore);
    if (chdir(work.c_str()) != 0) Fault("chdir failed");
    atexit(RemoveDirectories);
    // The receiver's console would drown libFuzzer's own lines.
    if (freopen("/dev/null", "w", stdout) == nullptr) Fault("cannot silence standard output");
    server = new ReceiveServer("127.0.0.1", 9000);
    return 0;
}

// libFuzzer's time-out alarm would make the receiver's blocking recv fail
// with EINTR, a failure the receiver never meets on its own (it installs no
// signal handler). The alarm keeps its handler, but interrupted calls resume.
void RestartAfterAlarm()
{
    struct sigaction action;
    if (sigaction(SIGALRM, nullptr, &action) != 0 || action.sa_handler == SIG_DFL) return;
    action.sa_flags |= SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // libFuzzer sets its handlers after LLVMFuzzerInitialize.
    static bool restarting = false;
    if (!restarting) {
        RestartAfterAlarm();
        restarting = true;
    }
    int fd = Connect();
    // From a thread: the receiver reads while the input goes out, so an
    // input of any length fits.
    std::thread writer(SendAll, fd, data, size);
    server->ServeConnection();
    writer.join();
    std::string answer = Drain(fd);
    // Closed with a reset: a million orderly closes would leave as many
    // ports in TIME_WAIT and run out of them.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    CheckAndClear(data, size, answer);
    return 0;
}
