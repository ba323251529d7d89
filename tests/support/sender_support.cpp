/*
 * Starts a sender with all its answers already on its input and plays the receiver for it on a raw
 * listener, so that its exact bytes, exit code and console can be examined. The RunRaw forms
 * differ only in command and waiting time and meet in RunAgainstListener; RunChecked follows a
 * script that adds a digest, a verdict and a receipt. Both listen before the sender starts, close
 * the connection before they wait for its end, and collect its output last. Smaller functions
 * build the console text to expect.
 */
#include "sender_support.h"

#include "expected_texts.h"
#include "large_form.h"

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

// The input is closed straight after it is written, so a sender that asks for more than it was
// given reads end of file instead of waiting.
std::unique_ptr<Process> Started(const std::vector<std::string>& argv, const std::string& workDir,
                                 const std::string& input)
{
    auto p = std::make_unique<Process>(argv, workDir);
    p->Write(input);
    p->CloseInput();
    return p;
}

// Waits for the sender's end and keeps its exit code and console in run.
template <class Run> void Ended(Process& sender, int waitMs, Run& run)
{
    // The wait comes first, so that the output read after it is complete. It is incomplete only
    // when the wait itself ran out.
    run.exitCode = sender.Wait(waitMs);
    run.out = WithoutCR(sender.Stdout());
    run.errAsWritten = sender.Stderr();
    run.err = WithoutCR(run.errAsWritten);
}

// RunRaw for the sender that argv starts, with waitMs for each step.
RawRun RunAgainstListener(const std::vector<std::string>& argv, const SenderProgram& program, int waitMs,
                          const std::string& workDir, const std::string& input, const std::string& answer,
                          bool closeAfterAnswer)
{
    RawRun run;
    // Must be listening before the sender starts, or the sender's connect could be refused.
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    std::unique_ptr<Process> p = Started(argv, workDir, input);
    Peer peer = listener.Accept(waitMs);
    run.connected = peer.Connected();
    if (run.connected) {
        run.head = peer.Receive(program.Head(), waitMs);
        // The head is 256 bytes, or 260 for a sender that puts its size first. If fewer came, no
        // answer goes out, but whatever else the sender sends is still collected below.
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
    // By now the peer is closed on every path, so a sender that waits for the receiver's close can
    // end.
    Ended(*p, waitMs, run);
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

std::vector<std::string> CommandWith(const Build& build, const SenderProgram& program,
                                     const std::vector<std::string>& args)
{
    if (build.windows) return WineAt(WindowsProgram(program.name), {}, args);
    std::vector<std::string> argv{LinuxProgram(program.name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

// What the receiver of the script sends once the body has ended.
std::string ReceiptOf(const CheckedScript& script, const std::string& body)
{
    // The count covers the body alone, the digest the held bytes too: with "abc" held and a body
    // of "de", the count is 2 and the digest is that of "abcde".
    std::string right = large::Receipt(0, (int64_t)body.size(), large::DigestOf(script.held + body));
    switch (script.receipt) {
    case Receipt::Right:
        return right;
    case Receipt::WrongDigest:
        // One byte more goes into the digest, so it is well formed but belongs to other contents;
        // the count stays right.
        return large::Receipt(0, (int64_t)body.size(), large::DigestOf(script.held + body + "x"));
    case Receipt::WrongCount:
        return large::Receipt(0, (int64_t)body.size() + 1, large::DigestOf(script.held + body));
    case Receipt::None:
        return "";
    case Receipt::Short:
        // Cuts the right receipt off after 12 bytes, so that the sender meets the close in the
        // middle of it.
        return right.substr(0, 12);
    case Receipt::State:
        return large::Receipt(script.receiptState, (int64_t)body.size(), large::DigestOf(script.held + body));
    }
    // Reached only by a value that is none of the enumerators; the switch returns for each of
    // those.
    return "";
}

} // namespace

CheckedRun RunChecked(const std::vector<std::string>& argv, int waitMs, const std::string& workDir,
                      const std::string& input, const CheckedScript& script)
{
    CheckedRun run;
    Listener listener;
    EXPECT_TRUE(listener.Listening());
    std::unique_ptr<Process> p = Started(argv, workDir, input);
    Peer peer = listener.Accept(waitMs);
    run.connected = peer.Connected();
    if (run.connected) {
        run.block = peer.Receive(NAME_BLOCK, waitMs);
        peer.Send(script.answer);
        if (script.closeAfterAnswer) peer.Close();
        // The digest follows the answer without waiting for the sender. After a scripted close
        // Connected() is false, and this step and the rest of the exchange are skipped.
        if (peer.Connected() && script.digest) peer.Send(large::DigestOf(script.held));
        if (peer.Connected()) {
            run.verdict = peer.Receive(1, waitMs);
            // The announcement and the body come up to the sender's end of
            // its side; then the receipt goes back.
            run.rest = peer.Receive(ALL, waitMs);
            // The first 8 bytes of rest are the announcement: of 11 bytes, the last 3 are the
            // body. A rest of 8 bytes or fewer gets no receipt, nor does a verdict other than
            // AGREES.
            if (run.verdict == large::AGREES && run.rest.size() > 8) peer.Send(ReceiptOf(script, run.rest.substr(8)));
            peer.Close();
        }
    }
    Ended(*p, waitMs, run);
    return run;
}

std::string Dots(int n) { return std::string((size_t)n, '.'); }

std::string ProgressLines(const std::vector<int>& percents)
{
    std::string lines;
    for (int p : percents) lines += ConsoleFormat(expected::PROGRESS, p);
    return lines;
}

// Both ends count when the steps meet them: Range(0, 10, 5) gives 0, 5, 10, and Range(0, 10, 4)
// stops at 8. step must be positive for the loop to end.
std::vector<int> Range(int from, int to, int step)
{
    std::vector<int> v;
    for (int i = from; i <= to; i += step) v.push_back(i);
    return v;
}

} // namespace senders
