// The programs under test, started with scripted standard input, their
// output read while they run.
#pragma once

#include "files.h"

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

// The command argv with shell redirections (such as "<&- >&-") applied to
// it; argv itself when there are none. The shell execs the command, so the
// pid is the command's own.
std::vector<std::string> Redirected(const std::vector<std::string>& argv, const std::string& redirect);

// The command that runs program with the fault library loaded
// (tests/support/fault_preload.cpp) and the variables given (such as
// "MOORAGE_FAULT_FSEEK=22"), which make it fail a call.
std::vector<std::string> WithFaults(const std::string& program, const std::vector<std::string>& faults);

// Starts a program with all of its input given at once, and waits for it.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};
Outcome RunToEnd(const std::vector<std::string>& argv, const std::string& workDir,
                 const std::string& input, int timeoutMs);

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

} // namespace harness
