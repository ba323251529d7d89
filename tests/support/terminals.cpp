#include "terminals.h"

#include "waiting.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace harness {

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv, const std::string& workDir)
{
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

void TerminalProcess::Write(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(master, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
}

void TerminalProcess::Gather(int timeoutMs)
{
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) output.append(buf, (size_t)n);
    else Pause(timeoutMs); // the terminal's last user has gone: nothing more comes
}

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
        if (MsSince(start) > timeoutMs) return -1;
        Gather(5); // keeps the terminal drained so that the program never blocks on it
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace harness
