// Support for the tests of the two senders, tugline and regatta: their
// answers and prompts, and runs against a raw listener that checks their bytes.
#pragma once

#include "harness.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace senders {

const int WAIT_MS = harness::LINUX_BUILD.waitMs;
const size_t NAME_BLOCK = 256;
// Large enough to mean "everything up to the close".
const size_t ALL = (size_t)1 << 30;

// A sender and how it opens a transfer: tugline sends the name block and
// waits for the held size before it announces anything; regatta sends the
// file's size with the name block, before it reads the held size.
struct SenderProgram {
    const char* name;
    bool sizeFirst;
    // The bytes it sends before it reads the held size.
    size_t Head() const { return NAME_BLOCK + (sizeFirst ? 4 : 0); }
};
const SenderProgram TUGLINE{"tugline", false};
const SenderProgram REGATTA{"regatta", true};
// Names a test's parameter after the sender (found through the namespace).
void PrintTo(const SenderProgram& program, std::ostream* os);

// The three prompts, and the two before the connection, in the build's
// console form.
std::string Prompts(const harness::Build& build = harness::LINUX_BUILD);
std::string ConnectPrompts(const harness::Build& build = harness::LINUX_BUILD);
// The answers to the three prompts for a receiver on 127.0.0.1:9000.
std::string Answers(const std::string& name);

// The sender started in workDir with all of its input given at once; with
// redirect (shell redirections such as ">&-") applied to it when given.
std::unique_ptr<harness::Process> StartSender(const SenderProgram& program, const std::string& workDir,
                                              const std::string& input, const std::string& redirect = "");
// The same for the sender of the given build.
std::unique_ptr<harness::Process> StartSender(const harness::Build& build, const SenderProgram& program,
                                              const std::string& workDir, const std::string& input);

// One run against a raw listener: the listener takes the sender's head (see
// SenderProgram), answers with the given bytes and collects everything the
// sender sends afterwards, up to its close. From a sender that announces its
// size first it also notes whether a byte came before the answer.
struct RawRun {
    int exitCode = -2;
    bool connected = false;
    std::string head;         // what came before the answer
    std::string beforeAnswer; // anything beyond the head before the answer
    std::string after;        // everything after the answer
    std::string out;          // standard output, with LF line ends
    std::string err;          // standard error, with LF line ends
    std::string errAsWritten; // standard error with the build's line ends
};
RawRun RunRaw(const SenderProgram& program, const std::string& workDir, const std::string& input,
              const std::string& answer, bool closeAfterAnswer = false, const std::string& redirect = "");
// The same with the sender that argv starts (a Linux one with its
// environment, say).
RawRun RunRaw(const std::vector<std::string>& argv, const SenderProgram& program, const std::string& workDir,
              const std::string& input, const std::string& answer);
// The same with the sender of the given build, which has the build's time to
// connect, send and end.
RawRun RunRaw(const harness::Build& build, const SenderProgram& program, const std::string& workDir,
              const std::string& input, const std::string& answer);

// The command that runs a sender of the build with arguments.
std::vector<std::string> CommandWith(const harness::Build& build, const SenderProgram& program,
                                     const std::vector<std::string>& args);

// A raw receiver of the checked form: what it answers, the digest it sends,
// the receipt it gives after the body.
enum class Receipt { Right, WrongDigest, WrongCount, None, Short, State };
struct CheckedScript {
    std::string answer;      // sent after the name block
    bool closeAfterAnswer;   // then it closes
    bool digest;             // then it sends the digest of held
    std::string held;        // the bytes it says it holds
    Receipt receipt;         // what it sends after the body's end
    int receiptState;        // the state byte of Receipt::State
};
struct CheckedRun {
    int exitCode = -2;
    bool connected = false;
    std::string block;        // the first 256 bytes
    std::string verdict;      // the byte after the digest
    std::string rest;         // everything after the verdict: the announcement and the body
    std::string out;          // standard output, with LF line ends
    std::string err;          // standard error, with LF line ends
    std::string errAsWritten; // standard error with the build's line ends
};
// One run of the sender that argv starts against such a receiver; each step
// has waitMs.
CheckedRun RunChecked(const std::vector<std::string>& argv, int waitMs, const std::string& workDir,
                      const std::string& input, const CheckedScript& script);

// tugline's progress: one dot a chunk.
std::string Dots(int n);
// regatta's progress: one line a percentage.
std::string ProgressLines(const std::vector<int>& percents);
std::vector<int> Range(int from, int to, int step = 1);

} // namespace senders
