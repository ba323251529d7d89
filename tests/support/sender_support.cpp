#include "sender_support.h"

#include "expected_texts.h"

#include <gtest/gtest.h>

namespace senders {

using namespace harness;

std::string Prompts()
{
    return Console(std::string(expected::ADDRESS_PROMPT) + expected::PORT_PROMPT + expected::FILE_PROMPT);
}

std::string ConnectPrompts() { return Console(std::string(expected::ADDRESS_PROMPT) + expected::PORT_PROMPT); }

std::string Answers(const std::string& name) { return "127.0.0.1 9000 " + name + "\n"; }

std::unique_ptr<Process> StartSender(const SenderProgram& program, const std::string& workDir,
                                     const std::string& input, const std::string& redirect)
{
    auto p = std::make_unique<Process>(Redirected(LinuxProgram(program.name), redirect), workDir);
    p->Write(input);
    p->CloseInput();
    return p;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void ExpectPerrorLine(const std::string& err, const char* utf8Prefix)
{
    std::string prefix = Console(utf8Prefix);
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(StartsWith(err, prefix)) << err;
    EXPECT_EQ(Occurrences(err, "\n"), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_GT(err.size(), prefix.size() + 1) << "no system text after the prefix";
}

RawRun RunRaw(const SenderProgram& program, const std::string& workDir, const std::string& input,
              const std::string& answer, bool closeAfterAnswer, const std::string& redirect)
{
    RawRun run;
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    auto p = StartSender(program, workDir, input, redirect);
    Peer peer = listener.Accept(WAIT_MS);
    run.connected = peer.Connected();
    if (run.connected) {
        run.head = peer.Receive(program.Head(), WAIT_MS);
        if (run.head.size() == program.Head()) {
            // A body byte may not come before the held size has been read.
            if (program.sizeFirst) run.beforeAnswer = peer.Receive(1, 300);
            peer.Send(answer);
            if (closeAfterAnswer) peer.Close();
        }
        if (peer.Connected()) run.after = peer.Receive(ALL, WAIT_MS);
    }
    run.exitCode = p->Wait(WAIT_MS);
    run.out = WithoutCR(p->Stdout());
    run.err = WithoutCR(p->Stderr());
    return run;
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
