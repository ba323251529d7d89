/*
 * Starts programs through fork and exec with a pipe as input and files as output, and follows them
 * by polling. Process keeps the one record of whether its child has been reaped, in ended, and its
 * methods check that before they use the pid. StepUntilStored builds on Stop and Continue to let
 * two programs take turns, while OutputTail and ReadOffset look at a program from outside through
 * /proc.
 */
#include "processes.h"

#include "text.h"
#include "waiting.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace harness {

std::string LinuxProgram(const std::string& name) { return std::string(MOORAGE_BIN_DIR) + "/" + name; }

std::string WindowsProgram(const std::string& name)
{
    return std::string(MOORAGE_WINDOWS_BIN_DIR) + "/" + name + ".exe";
}

bool WindowsBuildPresent() { return FileExists(WindowsProgram("moorage")); }

Process::Process(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::vector<std::string>& extraEnv)
{
    outPath = logs.File("stdout");
    errPath = logs.File("stderr");
    int pipeFds[2];
    // Close-on-exec keeps the pipe's ends out of other programs started later; one that held the
    // writing end would keep this program from seeing the end of its input. The copies made by
    // dup2 do not carry the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(pipeFds[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        // The child must not return into the test's code, so failures leave through _exit: 126 for
        // the directory, 127 for a program that cannot be run. Wait reports them as exit codes.
        if (chdir(workDir.c_str()) != 0) _exit(126);
        for (const std::string& e : extraEnv) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // With the reading end open only in the child, a write after the child's end fails instead of
    // filling the pipe.
    close(pipeFds[0]);
    input = pipeFds[1];
}

Process::~Process()
{
    CloseInput();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

void Process::Write(const std::string& text)
{
    // A program that ended before it read its input (one that printed its
    // usage line, say) makes the write fail with EPIPE: that must not end the
    // test process.
    static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    size_t done = 0;
    while (input >= 0 && done < text.size()) {
        ssize_t n = write(input, text.data() + done, text.size() - done);
        // The rest of the text is dropped without an error; the program's exit code and output
        // tell the test what happened.
        if (n <= 0) break;
        done += (size_t)n;
    }
}

void Process::CloseInput()
{
    if (input >= 0) close(input);
    input = -1;
}

int Process::Wait(int timeoutMs)
{
    auto start = Clock::now();
    while (!ended) {
        // A child can be reaped only once, so ended and status keep the result for later calls.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        if (MsSince(start) > timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ended = true;
            return -1;
        }
        Pause(5);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Process::Signal(int sig)
{
    // Once the child is reaped its pid may belong to another process, so no signal is sent then.
    if (!ended) kill(pid, sig);
}

bool Process::Stop()
{
    if (ended) return false;
    if (stopped) return true;
    kill(pid, SIGSTOP);
    auto start = Clock::now();
    while (MsSince(start) <= 10000) {
        int st = 0;
        // WUNTRACED makes waitpid report a stop as well as an end; kill alone does not tell when
        // the stop has taken effect.
        pid_t r = waitpid(pid, &st, WNOHANG | WUNTRACED);
        if (r == pid && WIFSTOPPED(st)) {
            stopped = true;
            return true;
        }
        if (r == pid) {
            // This call has reaped the child, so its status must be kept here for Wait.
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
    stopped = false;
}

bool Process::Running()
{
    if (ended) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return !ended;
}

std::string Process::Stdout() const { return ReadFile(outPath); }
std::string Process::Stderr() const { return ReadFile(errPath); }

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
        // Stop stands before running, so that the receiver is stopped even when the sender has
        // already ended.
        running = receiver.Stop() && running;
        if (running && FileSize(path) >= size) return true;
    }
    sender.Continue();
    receiver.Continue();
    return false;
}

int64_t ReadOffset(pid_t pid, const std::string& path)
{
    // The links in /proc name the resolved path, so a path with symbolic links or relative parts
    // would not match as it stands.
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
        if (n <= 0 || std::string(target, (size_t)n) != wanted) continue;
        std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        // The file starts with a line such as "pos:", a tab and 4096; atoll skips the tab and
        // stops at the line's end.
        if (info.compare(0, 4, "pos:") == 0) offset = atoll(info.c_str() + 4);
        break;
    }
    closedir(d);
    return offset;
}

bool Process::WaitForStdout(const std::string& needle, int timeoutMs, int count) const
{
    auto start = Clock::now();
    while (MsSince(start) <= timeoutMs) {
        if (Occurrences(Stdout(), needle) >= count) return true;
        Pause(5);
    }
    return false;
}

std::vector<std::string> Redirected(const std::vector<std::string>& argv, const std::string& redirect)
{
    if (redirect.empty()) return argv;
    // The final "sh" becomes $0, so argv starts at $1 and "$@" passes each argument on unchanged.
    // Only redirect is read as shell text: "<&-" gives exec "$@" <&-.
    std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$@\" " + redirect, "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

std::vector<std::string> WithFaults(const std::string& program, const std::vector<std::string>& faults)
{
    const char* asan = getenv("ASAN_OPTIONS");
    // The sanitizers' run-time would refuse to run after a library loaded
    // before it.
    std::string options = std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0";
    // env sets the variables and then becomes the program, so the pid stays the same and the
    // library is not loaded into env itself.
    std::vector<std::string> argv{"/usr/bin/env", "LD_PRELOAD=" MOORAGE_FAULT_PRELOAD, options};
    argv.insert(argv.end(), faults.begin(), faults.end());
    argv.push_back(program);
    return argv;
}

Outcome RunToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::string& input, int timeoutMs)
{
    // The output goes to files, so a program that prints a lot cannot block while its input is
    // still being written.
    Process p(argv, workDir);
    p.Write(input);
    p.CloseInput();
    int code = p.Wait(timeoutMs);
    return Outcome{code, p.Stdout(), p.Stderr()};
}

OutputTail::OutputTail(pid_t pid, int stream)
    : path("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(stream))
{
}

void OutputTail::Gather()
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The link is gone once the program has been reaped; what was gathered before stays in
    // pending.
    if (fd < 0) return;
    char buf[65536];
    for (;;) {
        // Opening the link anew and reading at an offset of its own leaves the program's position
        // in the file untouched.
        ssize_t n = pread(fd, buf, sizeof buf, (off_t)offset);
        if (n <= 0) break;
        pending.append(buf, (size_t)n);
        offset += (size_t)n;
    }
    close(fd);
}

bool OutputTail::WaitFor(const std::string& needle, int timeoutMs, int count)
{
    auto start = Clock::now();
    for (;;) {
        // Gathers before looking at the time, so even a timeout of 0 looks once. The search covers
        // all of pending, so a needle split between two reads is found.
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
    // The swap empties pending but leaves offset, so text handed out is not read again.
    text.swap(pending);
    return text;
}

} // namespace harness
