// Programs on a pseudo-terminal, as a user at a console starts them.
#pragma once

#include <sys/types.h>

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
    pid_t pid = -1;
    int master = -1;
    bool ended = false;
    int status = 0;
    std::string output;
};

} // namespace harness
