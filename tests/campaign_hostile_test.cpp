// Hostile and broken peers against the real receiver, one kind of peer per
// row. After every connection a normal transfer must succeed, nothing outside
// the working directory may have changed, and inside it only the file named by
// the final component of a name that reached the body step, and only by
// appending a beginning of the bytes that followed the announced size.
#include "expected_texts.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

using namespace harness;

namespace {

using namespace expected;

// Every way the receiver can end a connection says so on its console.
struct Ending {
    const char* label;
    const char* text;
};
const Ending ENDINGS[] = {
    {"end line", END_START},
    {"zero announced", ZERO},
    {"no NUL", NO_NUL},
    {"recv() error", "[recv()] "},
    {"send() error", "[send()] "},
    {"accept() error", "[accept()] "},
};

const int WAIT_MS = 20000;
const std::string PROBE = "probe";
const size_t PROBE_PIECE = 64;

// A factor on the number of connections of each row: MOORAGE_CAMPAIGN_SCALE,
// 1 by default. Even under the sanitizers the whole campaign takes seconds.
double Scale()
{
    const char* text = getenv("MOORAGE_CAMPAIGN_SCALE");
    if (text != nullptr && atof(text) > 0) return atof(text);
    return 1.0;
}

int Scaled(int count) { return std::max(1, (int)(count * Scale())); }

// One hostile connection: the bytes the peer sends, and how it ends.
struct Script {
    std::string bytes;
    bool readHeld = true;   // reads the 4-byte held size after the name block
    bool reset = false;     // ends with a reset instead of an orderly close
    int stallMs = 0;        // waits this long before it ends
    size_t piece = 0;       // sends in pieces of this size (0: as one)
};

// Sends bytes in pieces of the given size, each its own segment.
void SendPieces(Peer& peer, const std::string& bytes, size_t piece)
{
    if (piece == 0) {
        peer.Send(bytes);
        return;
    }
    int one = 1;
    setsockopt(peer.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        if (!peer.Send(bytes.substr(at, piece))) return;
    }
}

// The stored name for a received name, computed here on its own.
std::string FinalComponent(const std::string& name)
{
    size_t at = name.find_last_of("/\\:");
    return at == std::string::npos ? name : name.substr(at + 1);
}

struct Entry {
    bool directory;
    int64_t size;
    int64_t mtimeNs;
    bool operator==(const Entry& o) const
    {
        return directory == o.directory && size == o.size && mtimeNs == o.mtimeNs;
    }
};
typedef std::map<std::string, Entry> Snapshot;

void SnapshotInto(const std::string& root, const std::string& rel, const std::string& skip,
                  Snapshot* out)
{
    DIR* dir = opendir((root + rel).c_str());
    if (dir == nullptr) return;
    while (dirent* d = readdir(dir)) {
        std::string n = d->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel + "/" + n;
        if (r == skip) continue;
        struct stat st;
        if (lstat((root + r).c_str(), &st) != 0) continue;
        (*out)[r] = Entry{S_ISDIR(st.st_mode), (int64_t)st.st_size,
                          (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
        if (S_ISDIR(st.st_mode)) SnapshotInto(root, r, skip, out);
    }
    closedir(dir);
}

Snapshot TakeSnapshot(const std::string& root, const std::string& skip = "")
{
    Snapshot s;
    SnapshotInto(root, "", skip, &s);
    return s;
}

// The end of a long text, where a crash report would be.
std::string Tail(const std::string& text)
{
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The receiver in a working directory that sits beside a sentinel tree of
// files the hostile names point at, with the model of every stored byte.
class Campaign {
public:
    Campaign()
        : work(top.Path() + "/work"), probeSource(RandomBytes(1 << 20, 77))
    {
        mkdir(work.c_str(), 0755);
        mkdir((top.Path() + "/sentinel").c_str(), 0755);
        mkdir((top.Path() + "/sentinel/inner").c_str(), 0755);
        WriteFile(top.File("victim"), "outside the working directory\n");
        WriteFile(top.File("sentinel/victim"), "also outside\n");
        WriteFile(top.File("sentinel/inner/victim"), "deeper outside\n");
        mkdir((work + "/subdir").c_str(), 0755);
        mkdir((work + "/subdir/inner").c_str(), 0755);
        Seed("held", RandomBytes(5000, 5));
        Seed("victim", "a file of the working directory\n");
        receiver = std::make_unique<Process>(std::vector<std::string>{LinuxProgram("moorage")}, work);
        listening = WaitForListen(9000, 10000);
        out = std::make_unique<OutputTail>(receiver->Pid(), 1);
        err = std::make_unique<OutputTail>(receiver->Pid(), 2);
        outside = TakeSnapshot(top.Path(), "/work");
        inside = TakeSnapshot(work);
    }

    bool Listening() const { return listening; }
    const std::string& Top() const { return top.Path(); }
    int Connections() const { return connections; }
    // How the hostile connections ended, by the receiver's messages.
    std::string Endings() const
    {
        std::string text;
        for (const auto& [label, count] : endings) text += (text.empty() ? "" : ", ") + label + " " + std::to_string(count);
        return text;
    }

    // Runs one hostile connection, then a probe transfer, then checks
    // everything; stops the row (fatal failure) at the first fault.
    void Run(const Script& script, const std::string& label)
    {
        ++connections;
        int port = Hostile(script);
        std::string what = label + " (connection " + std::to_string(connections) + ")";
        int probePort = Probe(what);
        if (probePort < 0) return;
        CheckConsole(port, probePort, what);
        if (::testing::Test::HasFailure()) return;
        CheckFiles(script, what);
    }

    // Compares every stored file with the model, byte for byte.
    void CheckAllContents()
    {
        for (const auto& [name, content] : model) {
            ASSERT_EQ(ReadFile(work + "/" + name) == content, true)
                << "stored file " << name << " no longer holds what it held";
        }
        ASSERT_EQ(receiver->Running(), true) << "the receiver has ended";
    }

private:
    void Seed(const std::string& name, const std::string& content)
    {
        WriteFile(work + "/" + name, content);
        model[name] = content;
    }

    int Hostile(const Script& script)
    {
        Peer peer;
        EXPECT_TRUE(peer.Connected()) << "no connection to the receiver";
        int port = peer.LocalPort();
        const std::string& b = script.bytes;
        if (script.readHeld && b.size() >= 256) {
            SendPieces(peer, b.substr(0, 256), script.piece);
            peer.Receive(4, 2000);
            SendPieces(peer, b.substr(256), script.piece);
        } else {
            SendPieces(peer, b, script.piece);
        }
        if (script.stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script.stallMs));
        if (script.reset) {
            peer.Reset();
        } else {
            peer.Close();
        }
        return port;
    }

    // A normal resumed transfer of the probe file: it must be told the size
    // held and end with the success verdict.
    int Probe(const std::string& what)
    {
        std::string& held = model[PROBE];
        Peer peer;
        EXPECT_TRUE(peer.Connected()) << "after " << what << ": no connection to the receiver";
        int port = peer.LocalPort();
        peer.Send(NameBlock(PROBE));
        std::string answer = peer.Receive(4, WAIT_MS);
        EXPECT_EQ(answer, WireCount((int32_t)held.size()))
            << "after " << what << ": the probe was not told the size held";
        size_t from = held.size() % (probeSource.size() - PROBE_PIECE);
        std::string piece = probeSource.substr(from, PROBE_PIECE);
        peer.Send(WireCount((int32_t)PROBE_PIECE) + piece);
        peer.Close();
        held += piece;
        bool ended = out->WaitFor(ConsoleFormat(END, port), WAIT_MS);
        if (!ended) {
            ADD_FAILURE() << "after " << what << ": the receiver did not finish the probe transfer "
                          << "(no longer serving); its output:\n" << out->Take() << Tail(receiver->Stderr());
            return -1;
        }
        return port;
    }

    // The hostile connection said how it ended, the probe succeeded.
    void CheckConsole(int port, int probePort, const std::string& what)
    {
        std::string text = out->Take();
        std::string errText = err->Take();
        size_t probeAt = text.find(ConsoleFormat(ACCEPT, probePort));
        ASSERT_NE(probeAt, std::string::npos) << what << ": no accept line for the probe:\n" << text;
        std::string mine = text.substr(0, probeAt);
        std::string probe = text.substr(probeAt);
        bool accepted = mine.find(ConsoleFormat(ACCEPT, port)) != std::string::npos ||
                        mine.find("[accept()] ") != std::string::npos;
        EXPECT_TRUE(accepted) << what << ": the receiver never showed the connection:\n" << mine;
        bool said = errText.find(Console(FILE_IO_ERROR)) != std::string::npos;
        if (said) ++endings["file error"];
        for (const Ending& e : ENDINGS) {
            if (mine.find(Console(e.text)) == std::string::npos) continue;
            said = true;
            ++endings[e.label];
        }
        EXPECT_TRUE(said) << what << ": the connection ended without a message:\n" << mine;
        EXPECT_NE(probe.find(Console(SUCCESS)), std::string::npos)
            << "after " << what << ": the probe transfer did not succeed:\n" << probe;
    }

    // The file the connection may have appended to: the final component of
    // a name that reached the body step, "" when there is none.
    std::string Target(const std::string& b)
    {
        if (b.size() < 260) return "";
        size_t nul = b.find('\0');
        if (nul == std::string::npos || nul >= 256) return "";
        std::string stored = FinalComponent(b.substr(0, nul));
        std::string announced = b.substr(256, 4);
        if (announced == std::string(4, '\0')) return "";
        if (stored.empty() || stored == "." || stored == "..") return "";
        struct stat st;
        if (stat((work + "/" + stored).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "";
        return stored;
    }

    void CheckFiles(const Script& script, const std::string& what)
    {
        Snapshot nowOutside = TakeSnapshot(top.Path(), "/work");
        ASSERT_TRUE(nowOutside == outside) << what << ": something outside the working directory changed";
        std::string target = Target(script.bytes);
        Snapshot now = TakeSnapshot(work);
        std::string body = script.bytes.size() > 260 ? script.bytes.substr(260) : "";
        for (const auto& [path, entry] : now) {
            std::string name = path.substr(1);
            auto before = inside.find(path);
            bool changed = before == inside.end() || !(before->second == entry);
            if (!changed) continue;
            if (name == PROBE) {
                ASSERT_EQ(ReadFile(work + path), model[PROBE]) << what << ": the probe file is wrong";
                continue;
            }
            ASSERT_EQ(name, target) << what << ": a file changed that the connection did not name: " << name;
            ASSERT_FALSE(entry.directory) << what << ": a directory appeared: " << name;
            std::string old = model.count(name) != 0 ? model[name] : "";
            std::string content = ReadFile(work + path);
            ASSERT_TRUE(StartsWith(content, old)) << what << ": " << name << " lost or changed bytes it held";
            std::string added = content.substr(old.size());
            ASSERT_TRUE(StartsWith(body, added)) << what << ": " << name << " got bytes that were not sent";
            // An orderly close after the held size was read loses nothing.
            if (script.readHeld && !script.reset) {
                ASSERT_EQ(added.size(), body.size()) << what << ": " << name << " misses body bytes";
            }
            model[name] = content;
        }
        for (const auto& [path, entry] : inside) {
            ASSERT_TRUE(now.count(path) != 0) << what << ": " << path << " was removed";
        }
        inside = now;
    }

    TempDir top;
    std::string work;
    std::string probeSource;
    std::unique_ptr<Process> receiver;
    std::unique_ptr<OutputTail> out, err;
    bool listening = false;
    Snapshot outside, inside;
    std::map<std::string, std::string> model;
    int connections = 0;
    std::map<std::string, int> endings;
};

typedef std::vector<Script> Scripts;

Scripts RandomBytesOfRandomLengths(const std::string&)
{
    Scripts s;
    std::mt19937 gen(1);
    for (int i = 0; i < Scaled(2000); ++i) {
        size_t length;
        switch (gen() % 3) {
        case 0: length = gen() % 256; break;
        case 1: length = 256 + gen() % 64; break;
        default: length = gen() % 12000; break;
        }
        Script one;
        one.bytes = RandomBytes(length, gen());
        one.readHeld = gen() % 2 == 0;
        one.reset = gen() % 4 == 0;
        s.push_back(one);
    }
    return s;
}

Scripts NamesWithoutNul(const std::string&)
{
    Scripts s;
    for (int i = 0; i < Scaled(60); ++i) {
        std::string block = RandomBytes(256, 100 + i);
        for (char& c : block) if (c == '\0') c = 'x';
        s.push_back(Script{block + WireCount(100) + RandomBytes(100, i)});
    }
    return s;
}

Scripts EveryByteValue(const std::string&)
{
    Scripts s;
    // All of them in one name, upwards and downwards.
    std::string up, down;
    for (int v = 1; v < 256; ++v) {
        up += (char)v;
        down += (char)(256 - v);
    }
    s.push_back(Script{TransferBytes(up, 50, RandomBytes(50, 1))});
    s.push_back(Script{TransferBytes(down, 50, RandomBytes(50, 2))});
    for (int v = 1; v < 256; ++v) {
        std::string c(1, (char)v);
        s.push_back(Script{TransferBytes("v" + c + "w", 10, RandomBytes(10, v))});
        if (v % (int)(1 / std::min(1.0, Scale())) == 0) {
            s.push_back(Script{TransferBytes(std::string(255, (char)v), 20, RandomBytes(20, v + 300))});
        }
    }
    return s;
}

Scripts PathNames(const std::string& top)
{
    const std::vector<std::string> names = {
        "../victim", "..\\victim", "../sentinel/victim", "..\\sentinel\\inner\\victim",
        top + "/victim", top + "/sentinel/victim", "/tmp/x/victim", "C:victim", "C:\\victim",
        "C:\\Windows\\..\\victim", "\\\\server\\share\\victim", "//server/share/victim",
        "./../../victim", "a/b\\c:victim", "..", ".", "", "/", "\\", ":", "a/", "a\\", "a:",
        "a/..", "a\\.", "C:..", "C:", "../", "subdir", "subdir/", "x/subdir", "C:subdir",
        "subdir/inner", "subdir\\inner", "subdir/.", "...", " ", "held", "../held", "victim",
        "con", "NUL.txt", "name with spaces", "tab\tname", "new\nline",
    };
    Scripts s;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < names.size(); ++i) {
            s.push_back(Script{TransferBytes(names[i], 300, RandomBytes(300, (uint32_t)(i * 2 + round)))});
        }
    }
    return s;
}

// The name block cut at every byte, then a close; and full blocks whose held
// size is left unread.
Scripts CutNames(const std::string&)
{
    Scripts s;
    std::string block = NameBlock(std::string(200, 'n'));
    int step = Scale() < 1 ? 3 : 1;
    for (size_t length = 0; length <= 256; length += (size_t)step) {
        Script one{block.substr(0, length)};
        one.readHeld = length % 2 == 0;
        s.push_back(one);
    }
    return s;
}

// The announced size cut after 0 to 3 bytes, for held and new names.
Scripts CutAnnouncements(const std::string&)
{
    Scripts s;
    const int32_t values[] = {1, 100, -1, INT_MAX, INT_MIN, 0x01000000};
    for (const char* name : {"held", "cut-count"}) {
        for (int32_t v : values) {
            for (size_t k = 0; k < 4; ++k) {
                s.push_back(Script{NameBlock(name) + WireCount(v).substr(0, k)});
            }
        }
    }
    return s;
}

Scripts AnnouncedSizes(const std::string&)
{
    Scripts s;
    const int32_t values[] = {INT_MIN, INT_MIN + 1, -4096, -1, 1, 4095, 4096, 1 << 30, INT_MAX - 1, INT_MAX};
    const size_t lengths[] = {0, 1, 4096, 5000};
    int i = 0;
    for (int32_t v : values) {
        for (size_t length : lengths) {
            s.push_back(Script{TransferBytes("sized-" + std::to_string(i % 7), v, RandomBytes(length, (uint32_t)i))});
            ++i;
        }
    }
    return s;
}

Scripts LongBodies(const std::string&)
{
    Scripts s;
    const int32_t announced[] = {1, 10, 4096};
    const size_t lengths[] = {64 * 1024, 1024 * 1024, 3 * 1024 * 1024 + 7};
    int i = 0;
    for (int32_t a : announced) {
        for (size_t length : lengths) {
            s.push_back(
                Script{TransferBytes("long-" + std::to_string(i % 2), a, RandomBytes(length, (uint32_t)(40 + i)))});
            ++i;
        }
    }
    return s;
}

// A valid transfer cut after n bytes: before the name, inside it, around the
// announced size, inside the body and at its chunk boundaries.
const size_t CUTS[] = {0, 1, 128, 255, 256, 257, 258, 259, 260, 261, 260 + 4095, 260 + 4096,
                       260 + 4097, 260 + 20000};

Scripts StallThenClose(const std::string&)
{
    Scripts s;
    std::string whole = TransferBytes("stalled", 30000, RandomBytes(30000, 9));
    for (size_t n : {(size_t)0, (size_t)100, (size_t)256, (size_t)258, (size_t)260, (size_t)5260}) {
        for (bool reset : {false, true}) {
            Script one{whole.substr(0, n)};
            one.stallMs = 150;
            one.reset = reset;
            s.push_back(one);
        }
    }
    return s;
}

Scripts ResetsAtEveryStep(const std::string&)
{
    Scripts s;
    std::string whole = TransferBytes("reset-target", 30000, RandomBytes(30000, 10));
    std::vector<size_t> cuts(std::begin(CUTS), std::end(CUTS));
    // Every byte up to the body, too.
    for (size_t n = 0; n < 270; n += Scale() < 1 ? 3 : 1) cuts.push_back(n);
    for (size_t n : cuts) {
        for (bool readHeld : {true, false}) {
            Script one{whole.substr(0, n)};
            one.readHeld = readHeld;
            one.reset = true;
            s.push_back(one);
        }
    }
    return s;
}

// Whole transfers whose fields and body come in small or odd pieces.
Scripts OddPieces(const std::string&)
{
    Scripts s;
    const size_t pieces[] = {1, 2, 3, 7, 255, 257, 4095, 4097};
    int i = 0;
    for (size_t piece : pieces) {
        Script one{TransferBytes("pieces-" + std::to_string(i % 3), 9000, RandomBytes(9000, (uint32_t)(60 + i)))};
        one.piece = piece;
        s.push_back(one);
        ++i;
    }
    return s;
}

struct Kind {
    const char* label;
    std::function<Scripts(const std::string&)> make;
};

const Kind KINDS[] = {
    {"RandomBytes", RandomBytesOfRandomLengths},
    {"NamesWithoutNul", NamesWithoutNul},
    {"EveryByteValueInNames", EveryByteValue},
    {"PathNames", PathNames},
    {"NameBlockCutAtEveryByte", CutNames},
    {"AnnouncedSizeCutShort", CutAnnouncements},
    {"NegativeAndHugeAnnouncedSizes", AnnouncedSizes},
    {"BodiesFarLongerThanAnnounced", LongBodies},
    {"StallThenClose", StallThenClose},
    {"ResetsAtEveryStep", ResetsAtEveryStep},
    {"FieldsAndBodyInOddPieces", OddPieces},
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.label; }

class HostilePeers : public ::testing::TestWithParam<Kind> {};

TEST_P(HostilePeers, ReceiverKeepsServingAndStoresOnlyAppendedBodies)
{
    Campaign campaign;
    ASSERT_TRUE(campaign.Listening()) << "the receiver did not start listening";
    Scripts scripts = GetParam().make(campaign.Top());
    auto start = std::chrono::steady_clock::now();
    for (const Script& script : scripts) {
        campaign.Run(script, GetParam().label);
        if (HasFailure()) return;
    }
    campaign.CheckAllContents();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("campaign row %s: %d hostile connections, each followed by a probe transfer, %.1f s; "
           "the receiver's messages: %s\n",
           GetParam().label, campaign.Connections(), seconds, campaign.Endings().c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostilePeers, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<Kind>& row) { return row.param.label; });

} // namespace
