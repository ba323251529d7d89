// Programs on a pseudo-terminal, as a user at a console starts them.
#pragma once

#include "files.h"
#include "processes.h"

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace harness {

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
    // Reads what the terminal still holds, without waiting.
    void Drain();
    pid_t pid = -1;
    int master = -1;
    bool ended = false;
    int status = 0;
    std::string output;
};

// A shell, to start as a TerminalProcess, that runs command as a background
// job of its terminal, as `command &` does in an interactive shell (job
// control on: the job has a process group of its own, not the terminal's
// foreground one). It waits for the job and ends with its exit code; a job
// that the terminal stopped (a read of the terminal from the background) is
// killed by its job number, and the shell ends with 128 + the stopping signal.
std::vector<std::string> BackgroundJob(const std::string& command);

// Pseudo-terminals kept by a tmux server of the test's own (its socket in a
// temporary directory), one window each: a program runs on one as when a
// user starts it in a terminal, and tmux keeps what its screen shows, which
// the test reads. A window stays when its program ends, with its exit code.
// The destructor ends the programs still running and the server, each by
// its pid.
class TmuxTerminals {
public:
    TmuxTerminals();
    ~TmuxTerminals();
    TmuxTerminals(const TmuxTerminals&) = delete;
    TmuxTerminals& operator=(const TmuxTerminals&) = delete;

    // Starts argv in a new window called name (letters only: tmux reads "."
    // and ":" in it), in dir; false when it did not start.
    bool Start(const std::string& name, const std::vector<std::string>& argv, const std::string& workDir);
    // Starts it as Start does and waits until its screen shows text. Once in
    // a long series wine starts a program that shows nothing at all, not
    // even after minutes (seen on a loaded machine only): a window that is
    // still blank after timeoutMs is noted on standard error, ended and
    // started once more. false when the second start shows no text either.
    bool StartShowing(const std::string& name, const std::vector<std::string>& argv, const std::string& workDir,
                      const std::string& text, int timeoutMs);
    // The window's state and its processes, for a failure's message.
    std::string Describe(const std::string& name);
    // Types text and Enter in the window, once the program's console reads
    // the terminal key by key (wine's console sets that up as it starts and
    // drops what was typed before).
    void Type(const std::string& name, const std::string& text);
    // What the window's screen and its history show, a line per row (one
    // that tmux wrapped is one), without the empty rows at the end.
    std::string Screen(const std::string& name);
    // Waits until the screen shows text count times; false after timeoutMs.
    bool WaitForScreen(const std::string& name, const std::string& text, int timeoutMs, int count = 1);
    // A query that fails (a busy tmux on a loaded machine answers nothing)
    // is asked again: it means neither "running" nor "ended".
    bool Running(const std::string& name) { return Answered(name, "#{pane_dead}") == "0"; }
    // The exit code once the window's program has ended; -1 while it still
    // runs after timeoutMs.
    int WaitForExit(const std::string& name, int timeoutMs);

private:
    void WaitForKeyByKey(const std::string& name);
    std::string Answered(const std::string& name, const std::string& format);
    std::string Query(const std::string& name, const std::string& format);
    std::vector<std::string> TmuxCommand(const std::vector<std::string>& args);
    std::string Tmux(const std::vector<std::string>& args);
    TempDir dir;
    std::unique_ptr<Process> server;
    std::map<std::string, pid_t> panes;
};

} // namespace harness
