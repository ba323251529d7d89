// The Windows build as a user sees it, under wine: on consoles (pseudo-
// terminals kept by a tmux server of the test's own, whose screens the test
// reads), in message boxes and in a console window of its own (read back by
// window_text.exe, a Windows program of the tests), and through pipes and
// files. Wine in a UTF-8 terminal stands for an English Windows: its console
// uses code page 437 and its ANSI code page is 1252, so CP949 bytes written
// to the console as they are would show as garbage there.
//
// Like windows_test, these tests run in the wine session that the ctest
// fixture makes (tests/wine/session.sh, see builds.h), one at a time, on its
// 127.0.0.1:9000.
#include "expected_texts.h"
#include "harness.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

using namespace harness;
using namespace expected;

namespace {

// --- The wine session ---------------------------------------------------------

// The locale a program runs in. LANG=C.UTF-8 alone makes wine an English
// Windows (the empty LC_ variables count as unset); a Korean one needs a
// Korean locale that the C library knows, which KoreanLocale compiles.
const std::vector<std::string> ENGLISH{"LC_ALL=", "LC_CTYPE=", "LC_MESSAGES=", "LANG=C.UTF-8"};

// Runs window_text.exe; its standard output, "" when it fails.
std::string WindowText(const std::vector<std::string>& args, const std::vector<std::string>& locale = ENGLISH)
{
    Outcome shown = RunToEnd(WineAt(WindowsProgram("window_text"), locale, args), "/", "", WINE_START_MS);
    return shown.exitCode == 0 ? shown.out : "";
}

// Waits until window_text.exe shows something for args; "" after timeoutMs.
std::string WaitForWindowText(const std::vector<std::string>& args, int timeoutMs)
{
    Clock::time_point start = Clock::now();
    for (;;) {
        std::string shown = WindowText(args);
        if (!shown.empty()) return shown;
        if (MsSince(start) > timeoutMs) return "";
        Pause(200);
    }
}

// The system's text for an error code in the locale, as FormatMessageW gives
// it to a program there; when the system has none, the receiver's and the
// senders' own text for it.
std::string ErrorText(int code, const std::vector<std::string>& locale)
{
    std::string text = WindowText({"message", std::to_string(code)}, locale);
    return text.empty() ? WithCR(Format(UNKNOWN_ERROR, code)) : text;
}

// Whether the UTF-8 text holds a Hangul syllable (U+AC00 to U+D7A3, whose
// UTF-8 forms begin with the bytes EA to ED).
bool HasHangul(const std::string& utf8)
{
    for (unsigned char c : utf8) {
        if (c >= 0xEA && c <= 0xED) return true;
    }
    return false;
}

// A Korean locale for wine (its system texts then come in Korean), compiled
// from the C library's locale sources into a temporary directory.
class KoreanLocale {
public:
    KoreanLocale()
    {
        Outcome made = RunToEnd({"localedef", "-i", "ko_KR", "-f", "UTF-8", dir.File("ko_KR.UTF-8")}, "/", "",
                                60000);
        available = made.exitCode == 0 || FileExists(dir.File("ko_KR.UTF-8") + "/LC_CTYPE");
    }
    // Whether a case in Korean cannot run for want of the locale; under CI
    // that fails the test.
    bool Missing(bool korean) const
    {
        if (!korean || available) return false;
        if (getenv("CI") != nullptr) ADD_FAILURE() << "no Korean locale (localedef, package locales)";
        return true;
    }
    // A program's locale: Korean, or the English one.
    std::vector<std::string> Env(bool korean) const
    {
        if (!korean) return ENGLISH;
        return {"LOCPATH=" + dir.Path(), "LC_ALL=ko_KR.UTF-8"};
    }

private:
    TempDir dir;
    bool available = false;
};

// Makes wine's ANSI code page UTF-8 for the program at exe, as Windows'
// "UTF-8 for worldwide language support" does: a manifest beside it.
void RunInUtf8CodePage(const std::string& exe)
{
    std::string name = exe.substr(exe.rfind('/') + 1);
    WriteFile(exe + ".manifest",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
              "  <assemblyIdentity type=\"win32\" name=\"moorage.test." +
                  name +
                  "\" version=\"1.0.0.0\"/>\n"
                  "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
                  "    <windowsSettings>\n"
                  "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">"
                  "UTF-8</activeCodePage>\n"
                  "    </windowsSettings>\n"
                  "  </application>\n"
                  "</assembly>\n");
}

// A copy of a program of the Windows build in dir, so that a manifest can
// go beside it and its command line is the test's own; its path.
std::string CopyOf(const std::string& program, const TempDir& dir)
{
    std::string copy = dir.File(program + ".exe");
    WriteFile(copy, ReadFile(WindowsProgram(program)));
    return copy;
}

// A path as wine shows it to Windows programs: on drive Z:, with backslashes.
std::string WindowsPath(const std::string& path)
{
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// Ends every process whose command line names something in dir, by its pid:
// a Windows program that another one started (start.exe, cmd.exe) is no
// child of the test's, and wine gives it its Windows command line.
void EndProcessesOf(const TempDir& dir)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = (pid_t)atoi(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        bool ours = command.find(dir.Path()) != std::string::npos ||
                    command.find(WindowsPath(dir.Path())) != std::string::npos;
        if (ours) kill(pid, SIGKILL);
    }
    closedir(proc);
}

// --- Terminals ---------------------------------------------------------------

// The lines of a screen.
std::vector<std::string> Lines(const std::string& screen)
{
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text with each port number that follows "포트 번호=" replaced by N.
std::string WithoutPorts(const std::string& text)
{
    const std::string key = "포트 번호=";
    std::string out = text;
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        size_t digits = at + key.size();
        size_t end = digits;
        while (end < out.size() && isdigit((unsigned char)out[end])) ++end;
        out.replace(digits, end - digits, "N");
    }
    return out;
}

// The receiver's lines for one whole transfer, as a console shows them.
std::string ReceiverLines(const std::string& name, int size)
{
    return WithoutPorts(Format(ACCEPT, 0) + Format(NAME, name.c_str()) + Format(ANNOUNCED, size) + SUCCESS +
                        Format(END, 0));
}

// Stands at the end of an expected line whose end is the system's text:
// the line begins with what stands before it and goes on.
const std::string MORE = "…";

// Compares a screen, its port numbers left out, with the lines expected.
void ExpectScreen(const std::string& screen, const std::string& expected)
{
    std::vector<std::string> shown = Lines(WithoutPorts(screen));
    std::vector<std::string> wanted = Lines(expected);
    ASSERT_EQ(shown.size(), wanted.size()) << screen;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const std::string& want = wanted[i];
        bool open = want.size() >= MORE.size() && want.compare(want.size() - MORE.size(), MORE.size(), MORE) == 0;
        if (!open) {
            EXPECT_EQ(shown[i], want) << "line " << i << " of\n" << screen;
            continue;
        }
        std::string start = want.substr(0, want.size() - MORE.size());
        EXPECT_TRUE(shown[i].rfind(start, 0) == 0 && shown[i].size() > start.size())
            << "line " << i << " does not go on from \"" << start << "\" in\n" << screen;
    }
}

class WindowsConsole : public testing::Test {
protected:
    void SetUp() override
    {
        JoinWineSession();
        if (IsSkipped() || HasFatalFailure()) return;
        bool ci = getenv("CI") != nullptr;
        if (!FileExists(WindowsProgram("window_text"))) {
            if (ci) FAIL() << "no " << WindowsProgram("window_text") << " in the Windows build";
            GTEST_SKIP() << "no window_text.exe in the Windows build (cmake --workflow --preset windows)";
        }
        if (RunToEnd({"tmux", "-V"}, "/", "", 10000).exitCode != 0) {
            if (ci) FAIL() << "tmux is not installed";
            GTEST_SKIP() << "tmux is not installed";
        }
    }
};

// A prompt as a screen shows it before the answer: without its blank.
std::string Shown(const char* prompt)
{
    std::string shown = prompt;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

// Types the three answers at the sender's prompts, each when it shows.
void Answer(TmuxTerminals& terminals, const std::string& window, const std::string& file)
{
    ASSERT_TRUE(terminals.WaitForScreen(window, Shown(ADDRESS_PROMPT), WINE_START_MS)) << terminals.Describe(window);
    terminals.Type(window, "127.0.0.1");
    ASSERT_TRUE(terminals.WaitForScreen(window, Shown(PORT_PROMPT), WINE_TRANSFER_MS)) << terminals.Screen(window);
    terminals.Type(window, "9000");
    ASSERT_TRUE(terminals.WaitForScreen(window, Shown(FILE_PROMPT), WINE_TRANSFER_MS)) << terminals.Screen(window);
    terminals.Type(window, file);
}

// The answers as a console shows them once typed.
std::string AnswerLines(const std::string& file)
{
    return std::string(ADDRESS_PROMPT) + "127.0.0.1\n" + PORT_PROMPT + "9000\n" + FILE_PROMPT + file + "\n";
}

// The last line of a sender in a console window of its own.
const std::string CLOSE_PROMPT = "창을 닫으려면 Enter 키를 누르시오";

} // namespace

// A whole transfer each way between programs on consoles, the answers typed:
// every prompt, the dots, the percentages, the completion lines and the
// receiver's lines read as Korean on the screen. Run from a Unix terminal,
// wine reports the sender alone on its console, so it waits for Enter at
// the end as in a window of its own.
TEST_F(WindowsConsole, TransfersTypedOnConsolesReadAsKorean)
{
    TempDir receiverDir;
    TempDir senderDir;
    std::string resumed = RandomBytes(3 * 4096 + 5, 61);
    std::string timed = RandomBytes(5 * 4096, 62);
    WriteFile(senderDir.File("resumed.bin"), resumed);
    WriteFile(senderDir.File("timed.bin"), timed);
    TmuxTerminals terminals;
    ASSERT_TRUE(terminals.Start("moorage", Wine("moorage", ENGLISH), receiverDir.Path()));
    ASSERT_TRUE(WaitForListen(9000, WINE_START_MS)) << terminals.Screen("moorage");

    ASSERT_TRUE(terminals.StartShowing("tugline", Wine("tugline", ENGLISH), senderDir.Path(), Shown(ADDRESS_PROMPT),
                                       WINE_START_MS))
        << terminals.Describe("tugline");
    ASSERT_NO_FATAL_FAILURE(Answer(terminals, "tugline", "resumed.bin"));
    ASSERT_TRUE(terminals.WaitForScreen("tugline", CLOSE_PROMPT, WINE_TRANSFER_MS)) << terminals.Screen("tugline");
    EXPECT_TRUE(terminals.Running("tugline"));
    terminals.Type("tugline", "");
    EXPECT_EQ(terminals.WaitForExit("tugline", WINE_TRANSFER_MS), 0);
    ExpectScreen(terminals.Screen("tugline"),
                 AnswerLines("resumed.bin") + "...." + Format(RESUME_DONE, 3 * 4096 + 5) + "\n" + CLOSE_PROMPT);

    ASSERT_TRUE(terminals.StartShowing("regatta", Wine("regatta", ENGLISH), senderDir.Path(), Shown(ADDRESS_PROMPT),
                                       WINE_START_MS))
        << terminals.Describe("regatta");
    ASSERT_NO_FATAL_FAILURE(Answer(terminals, "regatta", "timed.bin"));
    ASSERT_TRUE(terminals.WaitForScreen("regatta", CLOSE_PROMPT, WINE_TRANSFER_MS)) << terminals.Screen("regatta");
    terminals.Type("regatta", "");
    EXPECT_EQ(terminals.WaitForExit("regatta", WINE_TRANSFER_MS), 0);
    std::string progress;
    for (int percent : {20, 40, 60, 80, 100}) progress += Format(PROGRESS, percent);
    ExpectScreen(terminals.Screen("regatta"), AnswerLines("timed.bin") + progress + Format(TIMED_DONE, 5 * 4096) +
                                                  ELAPSED_START + MORE + "\n\n" + CLOSE_PROMPT);

    ASSERT_TRUE(terminals.WaitForScreen("moorage", END_PREFIX, WINE_TRANSFER_MS, 2)) << terminals.Screen("moorage");
    ExpectScreen(terminals.Screen("moorage"),
                 ReceiverLines("resumed.bin", 3 * 4096 + 5) + ReceiverLines("timed.bin", 5 * 4096));
    EXPECT_EQ(ReadFile(receiverDir.File("resumed.bin")), resumed);
    EXPECT_EQ(ReadFile(receiverDir.File("timed.bin")), timed);
}

// The file error lines on standard error and the socket error line on
// standard output, on consoles: in Korean, with the system's texts. In the
// Korean locale with the ANSI code page UTF-8, the system's text of the
// "[recv()]" line is Korean too: taken as UTF-16 from the system, not as
// the ANSI bytes, which the console would read as code page 949.
TEST_F(WindowsConsole, ErrorLinesOnConsolesReadAsKorean)
{
    KoreanLocale korean;
    struct Case {
        const char* label;
        bool korean;
    };
    for (const Case& c : {Case{"English Windows", false}, Case{"Korean Windows, UTF-8 ANSI code page", true}}) {
        SCOPED_TRACE(c.label);
        if (korean.Missing(c.korean)) continue;
        std::vector<std::string> locale = korean.Env(c.korean);
        TempDir programs;
        std::string moorage = CopyOf("moorage", programs);
        std::string tugline = CopyOf("tugline", programs);
        if (c.korean) {
            RunInUtf8CodePage(moorage);
            RunInUtf8CodePage(tugline);
        }
        TempDir receiverDir;
        TmuxTerminals terminals;
        ASSERT_TRUE(terminals.Start("moorage", WineAt(moorage, locale, {}), receiverDir.Path()));
        ASSERT_TRUE(WaitForListen(9000, WINE_START_MS)) << terminals.Screen("moorage");

        // A name that names no file, then a reset in the middle of a body.
        Peer refused;
        ASSERT_TRUE(refused.Connected());
        refused.Send(NameBlock("."));
        EXPECT_EQ(refused.Receive(4, WINE_TRANSFER_MS), WireCount(0));
        refused.Send(WireCount(3) + "abc");
        EXPECT_TRUE(refused.SeesClose(WINE_TRANSFER_MS));
        Peer reset;
        ASSERT_TRUE(reset.Connected());
        reset.Send(NameBlock("reset.bin"));
        EXPECT_EQ(reset.Receive(4, WINE_TRANSFER_MS), WireCount(0));
        reset.Send(WireCount(10000) + "abc");
        ASSERT_TRUE(terminals.WaitForScreen("moorage", Format(ANNOUNCED, 10000), WINE_TRANSFER_MS));
        reset.Reset();
        ASSERT_TRUE(terminals.WaitForScreen("moorage", END_PREFIX, WINE_TRANSFER_MS)) << terminals.Screen("moorage");
        std::string recvText = ErrorText(10054, locale);
        EXPECT_EQ(HasHangul(recvText), c.korean) << recvText;
        ExpectScreen(terminals.Screen("moorage"),
                     WithoutPorts(Format(ACCEPT, 0) + Format(NAME, ".") + Format(ANNOUNCED, 3) + FILE_IO_ERROR_START +
                                  MORE + "\n" + Format(ACCEPT, 0) + Format(NAME, "reset.bin") +
                                  Format(ANNOUNCED, 10000) + "[recv()] " + WithoutCR(recvText) + FAILURE +
                                  Format(END, 0)));

        // A sender's file that does not open.
        TempDir senderDir;
        ASSERT_TRUE(terminals.StartShowing("tugline", WineAt(tugline, locale, {}), senderDir.Path(),
                                           Shown(ADDRESS_PROMPT), WINE_START_MS))
            << terminals.Describe("tugline");
        ASSERT_NO_FATAL_FAILURE(Answer(terminals, "tugline", "missing.bin"));
        ASSERT_TRUE(terminals.WaitForScreen("tugline", CLOSE_PROMPT, WINE_TRANSFER_MS)) << terminals.Screen("tugline");
        terminals.Type("tugline", "");
        EXPECT_EQ(terminals.WaitForExit("tugline", WINE_TRANSFER_MS), 1);
        ExpectScreen(terminals.Screen("tugline"),
                     AnswerLines("missing.bin") + READ_FAILURE_START + MORE + "\n\n" + CLOSE_PROMPT);
    }
}

// Through a pipe, into a file, and with standard output in a file while
// standard error stays on the terminal: the bytes are CP949 with CR LF, as
// they always were; the line on the terminal reads as Korean.
TEST_F(WindowsConsole, RedirectedStreamsKeepTheirCp949Bytes)
{
    TempDir senderDir;
    WriteFile(senderDir.File("data.bin"), RandomBytes(2 * 4096 + 1, 71));
    const std::string prompts = std::string(ADDRESS_PROMPT) + PORT_PROMPT + FILE_PROMPT;
    const std::string sent = WithCR(Cp949(prompts + "..." + Format(RESUME_DONE, 2 * 4096 + 1)));
    const std::string held = WithCR(Cp949(prompts + ALREADY));
    {
        SCOPED_TRACE("the sender's standard output a pipe, then a file");
        RunningReceiver receiver;
        ASSERT_TRUE(receiver.Listening());
        std::vector<std::string> piped{"sh", "-c", "\"$@\" | cat", "sh"};
        for (const std::string& a : Wine("tugline", ENGLISH)) piped.push_back(a);
        Outcome throughPipe = RunToEnd(piped, senderDir.Path(), "127.0.0.1 9000 data.bin\n", WINE_TRANSFER_MS);
        EXPECT_EQ(throughPipe.exitCode, 0) << throughPipe.err;
        EXPECT_EQ(throughPipe.out, sent);
        Outcome intoFile =
            RunToEnd(Wine("tugline", ENGLISH), senderDir.Path(), "127.0.0.1 9000 data.bin\n", WINE_TRANSFER_MS);
        EXPECT_EQ(intoFile.exitCode, 0) << intoFile.err;
        EXPECT_EQ(intoFile.out, held);
    }
    {
        SCOPED_TRACE("the sender's standard output in a file, standard error on the terminal");
        RunningReceiver receiver;
        ASSERT_TRUE(receiver.Listening());
        TmuxTerminals terminals;
        struct Case {
            const char* window;
            const char* file;
            int exitCode;
            std::string out;
            std::string screen;
        };
        const Case cases[] = {
            {"sent", "data.bin", 0, sent, "127.0.0.1 9000 data.bin"},
            {"missing", "missing.bin", 1, WithCR(Cp949(prompts)),
             std::string("127.0.0.1 9000 missing.bin\n") + READ_FAILURE_START + MORE},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file);
            std::string out = std::string(c.window) + ".txt";
            ASSERT_TRUE(terminals.Start(c.window, Redirected(Wine("tugline", ENGLISH), "> " + out),
                                        senderDir.Path()));
            ASSERT_TRUE(WaitForFileSize(senderDir.File(out), (int64_t)Cp949(ADDRESS_PROMPT).size(), WINE_START_MS, 100));
            terminals.Type(c.window, std::string("127.0.0.1 9000 ") + c.file);
            // Standard output is no console: no wait at the end.
            EXPECT_EQ(terminals.WaitForExit(c.window, WINE_TRANSFER_MS), c.exitCode);
            EXPECT_EQ(ReadFile(senderDir.File(out)), c.out);
            ExpectScreen(terminals.Screen(c.window), c.screen);
        }
    }
    {
        SCOPED_TRACE("the receiver's standard output in a file, standard error on the terminal");
        TempDir receiverDir;
        TmuxTerminals terminals;
        ASSERT_TRUE(terminals.Start("moorage", Redirected(Wine("moorage", ENGLISH), "> out.txt"),
                                    receiverDir.Path()));
        ASSERT_TRUE(WaitForListen(9000, WINE_START_MS));
        Peer refused;
        ASSERT_TRUE(refused.Connected());
        int port = refused.LocalPort();
        refused.Send(NameBlock("."));
        EXPECT_EQ(refused.Receive(4, WINE_TRANSFER_MS), WireCount(0));
        refused.Send(WireCount(3) + "abc");
        EXPECT_TRUE(refused.SeesClose(WINE_TRANSFER_MS));
        ASSERT_TRUE(terminals.WaitForScreen("moorage", FILE_IO_ERROR_START, WINE_TRANSFER_MS))
            << terminals.Screen("moorage");
        EXPECT_EQ(ReadFile(receiverDir.File("out.txt")),
                  WithCR(Cp949(Format(ACCEPT, port) + Format(NAME, ".") + Format(ANNOUNCED, 3))));
        ExpectScreen(terminals.Screen("moorage"), FILE_IO_ERROR_START + MORE);
    }
}

// The error boxes (a second receiver's bind(), a sender's connect() that
// nobody answers, its answers typed on its console), read back from the
// windows: the title is the call, the text the system's, or, where it has
// none, "오류 코드 N"; Korean reads right also when the ANSI code page is
// UTF-8. The program waits for the button and then ends with -1.
TEST_F(WindowsConsole, BoxesReadBackInKoreanInAnyAnsiCodePage)
{
    KoreanLocale korean;
    struct Case {
        const char* label;
        const char* program;
        const char* call;
        int code;
        bool korean;
        bool utf8;
    };
    const Case cases[] = {
        {"a second receiver", "moorage", "bind()", 10048, false, false},
        {"a second receiver, ANSI code page UTF-8", "moorage", "bind()", 10048, false, true},
        {"no receiver, Korean Windows", "tugline", "connect()", 10061, true, false},
        {"no receiver, Korean Windows, ANSI code page UTF-8", "regatta", "connect()", 10061, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (korean.Missing(c.korean)) continue;
        std::vector<std::string> locale = korean.Env(c.korean);
        TempDir programs;
        std::string program = CopyOf(c.program, programs);
        if (c.utf8) {
            RunInUtf8CodePage(program);
            // The manifest does take effect under this wine.
            std::string helper = CopyOf("window_text", programs);
            RunInUtf8CodePage(helper);
            Outcome page = RunToEnd(WineAt(helper, locale, {"codepage"}), "/", "", WINE_START_MS);
            ASSERT_EQ(page.out, "65001\n");
        }
        std::string expected = std::string(c.call) + "\n" + ErrorText(c.code, locale) + "\n";
        EXPECT_TRUE(HasHangul(expected)) << expected;
        // A listener on the port makes the second receiver; none, the sender
        // that nobody answers.
        std::unique_ptr<Listener> holder;
        if (c.code == 10048) holder = std::make_unique<Listener>(9000);
        TempDir work;
        if (c.code == 10048) {
            Process running(WineAt(program, locale, {}), work.Path());
            std::string box = WaitForWindowText({"box", c.call}, WINE_START_MS);
            EXPECT_EQ(box, expected) << running.Stderr();
            EXPECT_TRUE(running.Running());
            WindowText({"press", c.call});
            EXPECT_EQ(running.Wait(WINE_TRANSFER_MS), 255);
            EXPECT_EQ(running.Stdout(), "");
            continue;
        }
        TmuxTerminals terminals;
        ASSERT_TRUE(terminals.Start("sender", WineAt(program, locale, {}), work.Path()));
        // Each answer once its prompt shows: wine's console can drop keys
        // typed while it starts (seen once under load: exit code 1 and no box).
        ASSERT_TRUE(terminals.WaitForScreen("sender", Shown(ADDRESS_PROMPT), WINE_START_MS))
            << terminals.Screen("sender");
        terminals.Type("sender", "127.0.0.1");
        ASSERT_TRUE(terminals.WaitForScreen("sender", Shown(PORT_PROMPT), WINE_TRANSFER_MS))
            << terminals.Screen("sender");
        terminals.Type("sender", "9000");
        std::string box = WaitForWindowText({"box", c.call}, WINE_START_MS);
        EXPECT_EQ(box, expected) << terminals.Screen("sender");
        EXPECT_TRUE(terminals.Running("sender"));
        WindowText({"press", c.call});
        EXPECT_EQ(terminals.WaitForExit("sender", WINE_TRANSFER_MS), 255);
    }
}

// Started the way the file manager starts it, in a console window of its
// own, a sender waits for Enter after its last line, so that the window
// stays open until it is read; started by cmd in the window it ends at once.
// The answers are typed into the window.
TEST_F(WindowsConsole, SenderInAWindowOfItsOwnWaitsForEnter)
{
    struct Case {
        const char* label;
        bool throughCmd;
    };
    for (const Case& c : {Case{"start /wait tugline.exe", false}, Case{"start /wait cmd /c tugline.exe", true}}) {
        SCOPED_TRACE(c.label);
        TempDir programs;
        std::string tugline = CopyOf("tugline", programs);
        // A Windows program that another started is no child of ours: end
        // what is left by its pid.
        struct Leftovers {
            const TempDir& dir;
            ~Leftovers() { EndProcessesOf(dir); }
        } leftovers{programs};
        TempDir senderDir;
        WriteFile(senderDir.File("data.bin"), RandomBytes(4096 + 1, 81));
        RunningReceiver receiver;
        ASSERT_TRUE(receiver.Listening());
        std::vector<std::string> args{"/wait"};
        if (c.throughCmd) args.insert(args.end(), {"cmd", "/c"});
        args.push_back(WindowsPath(tugline));
        Process started(WineAt("start", ENGLISH, args), senderDir.Path());
        std::string window = WaitForWindow(c.throughCmd ? "cmd" : "tugline", WINE_START_MS);
        ASSERT_FALSE(window.empty()) << "no console window";
        ASSERT_FALSE(WaitForWindowText({"console", "tugline.exe"}, WINE_START_MS).empty());
        TypeInto(window, "127.0.0.1 9000 data.bin");
        ASSERT_TRUE(receiver.WaitForText(END_PREFIX, 1, WINE_TRANSFER_MS));
        EXPECT_EQ(ReadFile(receiver.Dir().File("data.bin")), ReadFile(senderDir.File("data.bin")));
        if (c.throughCmd) {
            EXPECT_EQ(started.Wait(WINE_TRANSFER_MS), 0);
            continue;
        }
        std::string screen;
        Clock::time_point start = Clock::now();
        while (screen.find(CLOSE_PROMPT) == std::string::npos && MsSince(start) < WINE_TRANSFER_MS) {
            screen = WindowText({"console", "tugline.exe"});
        }
        // The window is narrower than the prompts: compare the rows joined.
        std::string joined;
        for (const std::string& row : Lines(screen)) joined += row;
        std::string expected = std::string(ADDRESS_PROMPT) + "127.0.0.1 9000 data.bin" + PORT_PROMPT +
                               FILE_PROMPT + ".." + Format(RESUME_DONE, 4096 + 1) + CLOSE_PROMPT;
        expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
        EXPECT_EQ(joined, expected) << screen;
        EXPECT_TRUE(started.Running());
        TypeInto(window, "");
        EXPECT_EQ(started.Wait(WINE_TRANSFER_MS), 0);
    }
}

// On a terminal with its answers piped in, a sender ends at once after its
// last line: only a console that is its own and that it reads waits.
TEST_F(WindowsConsole, SenderWithPipedInputOnATerminalEndsAtOnce)
{
    TempDir senderDir;
    WriteFile(senderDir.File("data.bin"), RandomBytes(4096, 82));
    RunningReceiver receiver;
    ASSERT_TRUE(receiver.Listening());
    TmuxTerminals terminals;
    std::vector<std::string> argv{"sh", "-c", "printf '127.0.0.1 9000 data.bin\\n' | \"$@\"", "sh"};
    for (const std::string& a : Wine("tugline", ENGLISH)) argv.push_back(a);
    ASSERT_TRUE(terminals.Start("tugline", argv, senderDir.Path()));
    EXPECT_EQ(terminals.WaitForExit("tugline", WINE_TRANSFER_MS), 0);
    ExpectScreen(terminals.Screen("tugline"), std::string(ADDRESS_PROMPT) + PORT_PROMPT + FILE_PROMPT + "." +
                                                  Format(RESUME_DONE, 4096));
}

// A name that ends in the first byte of a two-byte CP949 character, on the
// receiver's console: its line shows, with a mark for the half character,
// and the next message stands on a line of its own.
TEST_F(WindowsConsole, NameEndingInHalfACharacterKeepsItsLine)
{
    TempDir receiverDir;
    TmuxTerminals terminals;
    ASSERT_TRUE(terminals.Start("moorage", Wine("moorage", ENGLISH), receiverDir.Path()));
    ASSERT_TRUE(WaitForListen(9000, WINE_START_MS)) << terminals.Screen("moorage");
    const std::string name = "abc\xB0";
    Peer peer;
    ASSERT_TRUE(peer.Connected());
    EXPECT_EQ(Transfer(peer, name, 4, "body", WINE_TRANSFER_MS), WireCount(0));
    ASSERT_TRUE(terminals.WaitForScreen("moorage", END_PREFIX, WINE_TRANSFER_MS)) << terminals.Screen("moorage");
    ExpectScreen(terminals.Screen("moorage"), WithoutPorts(Format(ACCEPT, 0)) + NAME_START + "abc" + MORE + "\n" +
                                                  Format(ANNOUNCED, 4) + SUCCESS + WithoutPorts(Format(END, 0)));
    // Stored under the name as the ANSI code page reads it.
    std::vector<std::string> stored = Entries(receiverDir.Path());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(ReadFile(receiverDir.File(stored[0])), "body");
}

// The dots show on the console while the body is still going out: a slow
// receiver takes 16 KiB every 10 ms, for at most 2 s, far less than the file.
// A reset then fails the sender's send, and its "[send()]" line follows.
TEST_F(WindowsConsole, DotsShowOnTheConsoleWhileTheBodyIsStillGoingOut)
{
    TempDir senderDir;
    WriteFile(senderDir.File("big.bin"), std::string(64 << 20, 'x'));
    Listener listener;
    ASSERT_TRUE(listener.Listening());
    TmuxTerminals terminals;
    ASSERT_TRUE(terminals.StartShowing("tugline", Wine("tugline", ENGLISH), senderDir.Path(), Shown(ADDRESS_PROMPT),
                                       WINE_START_MS))
        << terminals.Describe("tugline");
    ASSERT_NO_FATAL_FAILURE(Answer(terminals, "tugline", "big.bin"));
    Peer peer = listener.Accept(WINE_START_MS);
    ASSERT_TRUE(peer.Connected());
    ASSERT_EQ(peer.Receive(256, WINE_TRANSFER_MS), NameBlock("big.bin"));
    peer.Send(WireCount(0));
    ASSERT_EQ(peer.Receive(4, WINE_TRANSFER_MS), WireCount(64 << 20));
    const std::string dotAfterPrompt = std::string(FILE_PROMPT) + "big.bin\n.";
    bool dotShown = false;
    for (int i = 0; i < 200 && !dotShown; ++i) {
        ASSERT_FALSE(peer.Receive(16384, WINE_TRANSFER_MS).empty());
        dotShown = terminals.Screen("tugline").find(dotAfterPrompt) != std::string::npos;
        Pause(10);
    }
    EXPECT_TRUE(dotShown) << terminals.Screen("tugline");
    EXPECT_TRUE(terminals.Running("tugline"));
    peer.Reset();
    ASSERT_TRUE(terminals.WaitForScreen("tugline", CLOSE_PROMPT, WINE_TRANSFER_MS)) << terminals.Screen("tugline");
    terminals.Type("tugline", "");
    EXPECT_EQ(terminals.WaitForExit("tugline", WINE_TRANSFER_MS), 2);
    // The console breaks the row of dots at its width, and the "[send()]"
    // line that goes on after the dots, as on Linux, with it.
    std::string screen = terminals.Screen("tugline");
    std::string head = AnswerLines("big.bin");
    ASSERT_EQ(screen.rfind(head, 0), 0u) << screen;
    size_t blank = screen.rfind("\n\n");
    ASSERT_GT(blank, head.size()) << screen;
    EXPECT_EQ(screen.substr(blank), "\n\n" + CLOSE_PROMPT + "\n");
    std::string rows = screen.substr(head.size(), blank - head.size());
    rows.erase(std::remove(rows.begin(), rows.end(), '\n'), rows.end());
    size_t dots = rows.find_first_not_of('.');
    ASSERT_NE(dots, std::string::npos) << screen;
    EXPECT_GT(dots, 0u);
    EXPECT_LT(dots, (size_t)(64 << 20) / 4096);
    EXPECT_EQ(rows.compare(dots, 9, "[send()] "), 0) << screen;
    EXPECT_GT(rows.size(), dots + 9) << screen;
}

// Each line of a UTF-8 text in rows of width characters, as wine's console
// breaks a line longer than its screen is wide.
std::string InRows(const std::string& utf8, int width)
{
    std::string rows;
    int column = 0;
    for (size_t at = 0; at < utf8.size(); ++at) {
        bool starts = ((unsigned char)utf8[at] & 0xC0) != 0x80;
        if (utf8[at] == '\n') {
            column = 0;
        } else if (starts && column++ == width) {
            rows += '\n';
            column = 1;
        }
        rows += utf8[at];
    }
    return rows;
}

// A message longer than the console code's room for one (1,023 bytes) and
// longer than the text a console holds (4,096 bytes) goes out whole: into
// pipes byte for byte, on a console in pieces of whole characters, so that
// every character of the name shows. long_name.exe prints the name lines
// through the programs' own console code.
TEST_F(WindowsConsole, MessagesLongerThanTheirRoomGoOutWhole)
{
    struct Case {
        const char* label;
        int count; // times "가" after "ab": each one then starts at an odd byte
    };
    const Case cases[] = {{"beyond one message's room", 700}, {"beyond the text a console holds", 2500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = "ab";
        for (int i = 0; i < c.count; ++i) name += "가";
        const std::string unknown = SIZE_UNKNOWN;
        std::string out = NAME_START + name + "\n";
        std::string err = unknown.substr(0, unknown.find("%s")) + name + "\n";
        std::vector<std::string> program = WineAt(WindowsProgram("long_name"), ENGLISH, {std::to_string(c.count)});

        TempDir dir;
        Outcome piped = RunToEnd(program, dir.Path(), "", WINE_TRANSFER_MS);
        EXPECT_EQ(piped.exitCode, 0);
        EXPECT_TRUE(piped.out == WithCR(Cp949(out))) << piped.out.size() << " bytes on standard output";
        EXPECT_TRUE(piped.err == WithCR(Cp949(err))) << piped.err.size() << " bytes on standard error";

        // On a console the program waits for Enter once it has printed, so
        // that the screen is read while wine's console still draws it: when
        // its last program ends, wine's console can drop what it has not drawn.
        TmuxTerminals terminals;
        std::vector<std::string> waiting = WineAt(WindowsProgram("long_name"), ENGLISH, {std::to_string(c.count), "wait"});
        ASSERT_TRUE(terminals.Start("long", waiting, dir.Path()));
        const std::string expected = InRows(out + err, 200);
        EXPECT_TRUE(terminals.WaitForScreen("long", expected, WINE_TRANSFER_MS)) << terminals.Screen("long");
        std::string screen = terminals.Screen("long");
        terminals.Type("long", "");
        EXPECT_EQ(terminals.WaitForExit("long", WINE_TRANSFER_MS), 0);
        EXPECT_TRUE(screen == expected) << screen;
    }
}
