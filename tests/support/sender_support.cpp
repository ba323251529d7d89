#include "sender_support.h"

#include "expected_texts.h"

#include <gtest/gtest.h>

#include <ostream>

namespace senders {

using namespace harness;

std::string Prompts(const Build& build)
{
    return ConsoleOf(build, std::string(expected::ADDRESS_PROMPT) + expected::PORT_PROMPT + expected::FILE_PROMPT);
}

std::string ConnectPrompts(const Build& build)
{
    return ConsoleOf(build, std::string(expected::ADDRESS_PROMPT) + expected::PORT_PROMPT);
}

void PrintTo(const SenderProgram& program, std::ostream* os) { *os << program.name; }

std::string Answers(const std::string& name) { return "127.0.0.1 9000 " + name + "\n"; }

namespace {

std::unique_ptr<Process> Started(const std::vector<std::string>& argv, const std::string& workDir,
                                 const std::string& input)
{
    auto p = std::make_unique<Process>(argv, workDir);
    p->Write(input);
    p->CloseInput();
    return p;
}

// RunRaw for the sender that argv starts, with waitMs for each step.
RawRun RunAgainstListener(const std::vector<std::string>& argv, const SenderProgram& program, int waitMs,
                          const std::string& workDir, const std::string& input, const std::string& answer,
                          bool closeAfterAnswer)
{
    RawRun run;
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    std::unique_ptr<Process> p = Started(argv, workDir, input);
    Peer peer = listener.Accept(waitMs);
    run.connected = peer.Connected();
    if (run.connected) {
        run.head = peer.Receive(program.Head(), waitMs);
        if (run.head.size() == program.Head()) {
            // A body byte may not come before the held size has been read.
            if (program.sizeFirst) run.beforeAnswer = peer.Receive(1, 300);
            peer.Send(answer);
            if (closeAfterAnswer) peer.Close();
        }
        // A receiver that has met the end of the stream closes, as moorage does.
        if (peer.Connected()) {
            run.after = peer.Receive(ALL, waitMs);
            peer.Close();
        }
    }
    run.exitCode = p->Wait(waitMs);
    run.out = WithoutCR(p->Stdout());
    run.errAsWritten = p->Stderr();
    run.err = WithoutCR(run.errAsWritten);
    return run;
}

} // namespace

std::unique_ptr<Process> StartSender(const SenderProgram& program, const std::string& workDir,
                                     const std::string& input, const std::string& redirect)
{
    return Started(Redirected({LinuxProgram(program.name)}, redirect), workDir, input);
}

std::unique_ptr<Process> StartSender(const Build& build, const SenderProgram& program, const std::string& workDir,
                                     const std::string& input)
{
    return Started(Command(build, program.name), workDir, input);
}

RawRun RunRaw(const SenderProgram& program, const std::string& workDir, const std::string& input,
              const std::string& answer, bool closeAfterAnswer, const std::string& redirect)
{
    return RunAgainstListener(Redirected({LinuxProgram(program.name)}, redirect), program, WAIT_MS, workDir, input,
                              answer, closeAfterAnswer);
}

RawRun RunRaw(const std::vector<std::string>& argv, const SenderProgram& program, const std::string& workDir,
              const std::string& input, const std::string& answer)
{
    return RunAgainstListener(argv, program, WAIT_MS, workDir, input, answer, false);
}

RawRun RunRaw(const Build& build, const SenderProgram& program, const std::string& workDir,
              const std::string& input, const std::string& answer)
{
    return RunAgainstListener(Command(build, program.name), program, build.waitMs, workDir, input, answer, false);
}

std::string Dots(int n) { return std::string((size_t)n, '.'); }

std::string ProgressLines(const std::vector<int>& percents)
{
    std::string lines;
    for (int p : percents) lines += ConsoleFormat(expected::PROGRESS, p);
    return lines;
}

std::vector<int> Range(int from, int to, int step)
{
    std::vector<int> v;
    for (int i = from; i <= to; i += step) v.push_back(i);
    return v;
}

} // namespace senders
