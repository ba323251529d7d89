/*
 * Runs programs on real terminals, for behaviour that pipes cannot show. TerminalProcess forks one
 * program onto a pseudo-terminal and gathers its raw output, which moves into the buffer only
 * while one of its waits runs. TmuxTerminals keeps a private tmux server and gives each named
 * program a window, whose screen is read as text after tmux has interpreted the control sequences.
 * Start has to record a name before the other calls can address its window. Both report an exit as
 * the code, as 128 plus the signal, or as -1 when time runs out.
 */
#include "terminals.h"

#include "text.h"
#include "waiting.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace harness {

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv, const std::string& workDir)
{
    // O_NOCTTY keeps the terminal from becoming the test's own, and O_CLOEXEC keeps the program
    // from inheriting the master side.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    std::string slave = ptsname(master);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A session leader without a terminal takes the first one it opens.
        setsid();
        int tty = open(slave.c_str(), O_RDWR);
        // The child leaves by _exit on failure, since throwing or exit would run the test
        // process's own cleanup a second time. The parent sees 126 for a failed setup and 127 for
        // a program that could not be run.
        if (tty < 0) _exit(126);
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        // If the terminal was opened as 0, 1 or 2, it is itself one of the standard streams and
        // must stay open.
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
    // A process already reaped is left alone: its pid may belong to another one by now. Otherwise
    // the wait after the kill keeps it from staying a zombie.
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

void TerminalProcess::Drain()
{
    char buf[4096];
    // The limit, at most 1024 * 4096 bytes or 4 MiB, ends the loop even if some other process
    // keeps writing to the terminal.
    for (int reads = 0; reads < 1024; ++reads) {
        pollfd p{master, POLLIN, 0};
        // A hangup without data also wakes poll, so POLLIN is checked as well.
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        output.append(buf, (size_t)n);
    }
}

bool TerminalProcess::WaitForOutput(const std::string& needle, int timeoutMs)
{
    auto start = Clock::now();
    // Searches everything gathered since the start, so a text that was shown earlier is found at
    // once.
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
        // The status is kept once the process is reaped, and later calls return the same result
        // without waiting.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            // What it wrote last may still wait in the terminal.
            Drain();
            break;
        }
        if (MsSince(start) > timeoutMs) return -1;
        Gather(5); // keeps the terminal drained so that the program never blocks on it
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program killed by SIGKILL, signal 9, gives 137, as in a shell.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Runs command as a background job under job control (set -m) and passes on the code that wait
// gave. If that code is 3 and no job is left, kill fails, the first exit is skipped and the last
// one returns 3. command goes into the script unquoted, so it must be valid shell text.
std::vector<std::string> BackgroundJob(const std::string& command)
{
    // The shell refuses its first exit while it still lists the killed job
    // as stopped ("You have stopped jobs."), and takes the second.
    return {"/bin/sh", "-c",
            "set -m; " + command + " & job=$!; wait $job; code=$?; kill -9 %1 2>/dev/null && exit $code; exit $code"};
}

TmuxTerminals::TmuxTerminals()
{
    // Written before the server starts, which reads it once. remain-on-exit keeps the window of an
    // ended program, so that its screen and exit status can still be asked for.
    WriteFile(dir.File("tmux.conf"), "set -g remain-on-exit on\nset -g remain-on-exit-format ''\n"
                                     "set -g default-size 200x50\nset -g history-limit 10000\n"
                                     "set -g status off\n");
    // In the foreground (-D): the server is the test's child.
    server = std::make_unique<Process>(TmuxCommand({"-D"}), "/");
    // Clients reach the server through this socket, so nothing can be sent before it exists. The
    // wait gives up after 100 * 50 ms, or 5 s.
    for (int poll = 0; poll < 100 && !FileExists(dir.File("sock")); ++poll) Pause(50);
}

TmuxTerminals::~TmuxTerminals()
{
    for (const auto& [name, pid] : panes) {
        // The pid of a pane that has ended may have been given to another process.
        if (Running(name)) kill(pid, SIGKILL);
    }
}

bool TmuxTerminals::Start(const std::string& name, const std::vector<std::string>& argv, const std::string& workDir)
{
    std::vector<std::string> args;
    // The first program creates the session "t"; later ones get windows in it. -d leaves them
    // detached, as no client is attached here.
    if (panes.empty()) {
        args = {"new-session", "-d", "-s", "t", "-n", name};
    } else {
        args = {"new-window", "-d", "-t", "t:", "-n", name};
    }
    // -P with -F makes tmux print the new pane's pid, and "--" keeps the program's own options
    // from being read as tmux's.
    for (const char* a : {"-c", workDir.c_str(), "-P", "-F", "#{pane_pid}", "--"}) args.push_back(a);
    args.insert(args.end(), argv.begin(), argv.end());
    pid_t pid = (pid_t)atoi(Tmux(args).c_str());
    // A tmux command that failed prints no number, and atoi then gives 0. The name is not
    // recorded, so a failed first start leaves panes empty and the next one creates the session
    // again.
    if (pid <= 0) return false;
    panes[name] = pid;
    return true;
}

bool TmuxTerminals::StartShowing(const std::string& name, const std::vector<std::string>& argv,
                                 const std::string& workDir, const std::string& text, int timeoutMs)
{
    if (!Start(name, argv, workDir)) return false;
    if (WaitForScreen(name, text, timeoutMs)) return true;
    // "\n" is what Screen returns for a blank window. Only then is a second start made; a program
    // that showed anything else has failed the wait for good.
    if (Screen(name) != "\n") return false;
    fprintf(stderr, "%s showed nothing in %d ms; started once more. It was:\n%s", name.c_str(), timeoutMs,
            Describe(name).c_str());
    kill(panes[name], SIGKILL);
    Tmux({"kill-window", "-t", "t:" + name});
    // If this was the only window, the session went with it; with the name erased, panes is empty
    // and Start creates a new one.
    panes.erase(name);
    return Start(name, argv, workDir) && WaitForScreen(name, text, timeoutMs);
}

std::string TmuxTerminals::Describe(const std::string& name)
{
    std::string pane = Query(name, "pane #{pane_pid} dead #{pane_dead} status #{pane_dead_status}");
    std::string processes = RunToEnd({"ps", "-e", "-o", "pid,ppid,stat,wchan:24,etimes,args"}, "/", "", 10000).out;
    std::string wine;
    size_t at = 0;
    while (at < processes.size()) {
        size_t end = processes.find('\n', at);
        if (end == std::string::npos) end = processes.size();
        std::string line = processes.substr(at, end - at);
        // The first line holds the column titles of ps and is kept whatever it contains.
        if (at == 0 || line.find("wine") != std::string::npos || line.find(".exe") != std::string::npos) {
            wine += line + "\n";
        }
        at = end + 1;
    }
    return pane + "\n" + wine;
}

void TmuxTerminals::Type(const std::string& name, const std::string& text)
{
    WaitForKeyByKey(name);
    // -l sends the text as characters, so that a text such as "Enter" is not taken for the key.
    // The real key follows in a command of its own.
    if (!text.empty()) Tmux({"send-keys", "-t", "t:" + name, "-l", text});
    Tmux({"send-keys", "-t", "t:" + name, "Enter"});
}

std::string TmuxTerminals::Screen(const std::string& name)
{
    // Takes the whole scrollback and joins wrapped lines, so a text wider than the window is still
    // found. Trailing blanks are then cut and one line end put back.
    std::string screen = Tmux({"capture-pane", "-p", "-J", "-t", "t:" + name, "-S", "-", "-E", "-"});
    while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
    return screen + "\n";
}

bool TmuxTerminals::WaitForScreen(const std::string& name, const std::string& text, int timeoutMs, int count)
{
    Clock::time_point start = Clock::now();
    while (Occurrences(Screen(name), text) < count) {
        if (MsSince(start) > timeoutMs) return false;
        Pause(100);
    }
    return true;
}

// tmux marks a pane dead when its terminal closes, and learns the exit code
// only once it has reaped the process, which can come later: the wait goes
// on until the code (or the ending signal, as 128 + signal) is known. On a
// loaded machine tmux was seen to leave an ended wine program a zombie for
// half a minute and more, its SIGCHLD missed: a SIGCHLD of our own makes it
// reap what has ended.
int TmuxTerminals::WaitForExit(const std::string& name, int timeoutMs)
{
    Clock::time_point start = Clock::now();
    for (;;) {
        if (!Running(name)) {
            std::string status = Query(name, "#{pane_dead_status}");
            // An exit code of 0 arrives as the text "0", which is not empty, so it is told apart
            // from a code not yet known.
            if (!status.empty()) return atoi(status.c_str());
            std::string signal = Query(name, "#{pane_dead_signal}");
            if (!signal.empty()) return 128 + atoi(signal.c_str());
            kill(server->Pid(), SIGCHLD);
        }
        if (MsSince(start) > timeoutMs) return -1;
        Pause(100);
    }
}

void TmuxTerminals::WaitForKeyByKey(const std::string& name)
{
    int tty = open(Query(name, "#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0) return;
    termios mode{};
    // Waits until the program has left line mode (ICANON), so that keys reach it one by one. After
    // 200 * 50 ms, or 10 s, typing goes ahead anyway, as it does when the terminal cannot be
    // opened or asked.
    for (int poll = 0; poll < 200 && tcgetattr(tty, &mode) == 0 && (mode.c_lflag & ICANON) != 0; ++poll) {
        Pause(50);
    }
    close(tty);
}

// Query, asked again while it answers nothing, for at most 5 s.
std::string TmuxTerminals::Answered(const std::string& name, const std::string& format)
{
    std::string value = Query(name, format);
    for (int tries = 0; tries < 50 && value.empty(); ++tries) {
        Pause(100);
        value = Query(name, format);
    }
    return value;
}

std::string TmuxTerminals::Query(const std::string& name, const std::string& format)
{
    std::string value = Tmux({"display-message", "-p", "-t", "t:" + name, format});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

std::vector<std::string> TmuxTerminals::TmuxCommand(const std::vector<std::string>& args)
{
    // The socket and configuration of its own keep this server apart from any other tmux of the
    // user, and the UTF-8 locale lets other than ASCII text through.
    std::vector<std::string> argv{"env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "tmux", "-u",
                                  "-S",  dir.File("sock"), "-f",        dir.File("tmux.conf")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string TmuxTerminals::Tmux(const std::vector<std::string>& args)
{
    // Only standard output comes back. tmux writes its errors to standard error, so callers see a
    // failed command as an empty answer.
    return RunToEnd(TmuxCommand(args), "/", "", 10000).out;
}

} // namespace harness
