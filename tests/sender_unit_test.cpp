// The timed sender's percentage and elapsed time, the senders' file error
// reason, the address rule and the limits that the refusals name, on the
// functions and constants themselves.
#include "console_input.h"
#include "local_file.h"
#include "protocol.h"
#include "texts.h"
#include "timed_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string TwoDecimals(double seconds)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", seconds);
    return buf;
}

__timeb64 At(int64_t seconds, unsigned short millis)
{
    __timeb64 t{};
    t.time = seconds;
    t.millitm = millis;
    return t;
}

} // namespace

TEST(Percent, IsTheWholePercentageRoundedDown)
{
    struct Case {
        const char* label;
        WireCount sent;
        WireCount size;
        int percent;
    };
    const Case cases[] = {
        {"one of three chunks", 4096, 3 * 4096, 33},
        {"two of three chunks", 2 * 4096, 3 * 4096, 66},
        {"all", 3 * 4096, 3 * 4096, 100},
        {"one chunk of a chunk and a byte", 4096, 4097, 99},
        {"second of 244 chunks and 576 bytes", 2 * 4096, 244 * 4096 + 576, 0},
        {"third of 244 chunks and 576 bytes", 3 * 4096, 244 * 4096 + 576, 1},
        {"one byte", 1, 1, 100},
        {"product beyond 32 bits", INT32_MAX, INT32_MAX, 100},
        {"half of the largest size, just under", INT32_MAX / 2, INT32_MAX, 49},
        {"large, one chunk short", INT32_MAX - 4096, INT32_MAX, 99},
        {"file grew past its size", 300, 100, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Percent(c.sent, c.size), c.percent);
    }
}

TEST(ElapsedSeconds, IsTheMillisecondDifferenceDividedByAThousand)
{
    struct Case {
        const char* label;
        __timeb64 start;
        __timeb64 end;
        double seconds;
        const char* printed;
    };
    const Case cases[] = {
        {"750 ms across a second boundary", At(10, 250), At(11, 0), 0.75, "0.75"},
        {"nothing", At(5, 500), At(5, 500), 0.0, "0.00"},
        {"one millisecond", At(5, 999), At(6, 0), 0.001, "0.00"},
        {"999 ms: not rounded to whole seconds first", At(0, 0), At(0, 999), 0.999, "1.00"},
        {"5 ms: not rounded to centiseconds first", At(0, 0), At(0, 5), 0.005, "0.01"},
        {"clock set back", At(100, 500), At(99, 0), -1.5, "-1.50"},
        {"clock set back 250 ms", At(100, 250), At(100, 0), -0.25, "-0.25"},
        {"seconds beyond 32 bits", At(10000000000LL, 0), At(10000000001LL, 500), 1.5, "1.50"},
        {"seconds times 1000 beyond 32 bits", At(3000000, 0), At(3000002, 250), 2.25, "2.25"},
        // A millisecond field above 32767 counts as its unsigned value.
        {"millisecond field zero-extended", At(0, 0), At(0, 40000), 40.0, "40.00"},
        {"millisecond field zero-extended at start", At(0, 65535), At(100, 5), 34.47, "34.47"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double s = ElapsedSeconds(c.start, c.end);
        EXPECT_DOUBLE_EQ(s, c.seconds);
        EXPECT_EQ(TwoDecimals(s), c.printed);
    }
}

// The reason after the file error prefix: the system's when the last read
// failed, whatever errno other calls left before it; ours otherwise, also
// when errno holds some earlier call's failure.
TEST(ShowBodyShortfall, GivesTheReadsReasonOrOurs)
{
    struct Case {
        const char* label;
        const char* path; // read to its end, or until a read fails
        std::string reason;
    };
    char self[] = "/tmp/moorage-unit-XXXXXX";
    int fd = mkstemp(self);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    const Case cases[] = {
        // The run-time opens a directory for reading; its reads fail.
        {"a read failed", "/", strerror(EISDIR)},
        {"no read failed", self, "what happened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FILE* file = fopen(c.path, "rb");
        ASSERT_NE(file, nullptr);
        errno = ENOTTY;
        char buf[4096];
        for (int i = 0; i < 10 && fread(buf, 1, sizeof buf, file) > 0; ++i) {
        }
        testing::internal::CaptureStderr();
        ShowBodyShortfall(file, "what happened");
        std::string err = testing::internal::GetCapturedStderr();
        fclose(file);
        std::string tail = ": " + c.reason + "\n";
        ASSERT_GE(err.size(), tail.size()) << err;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    unlink(self);
}

// The address a sender connects to is the one the user reads: four decimal
// parts, nothing that the conversion would read otherwise (a name, octal,
// hexadecimal, fewer parts).
TEST(IsDottedAddress, TakesFourDecimalPartsOnly)
{
    struct Case {
        const char* text;
        bool dotted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.1.2.3", true},
        {"127.000.000.0000001", true}, // zeros before a digit below 8 mean the same in octal
        {"127.0.0.07", true},
        {"localhost", false},
        {"receiver.example", false},
        {"", false},
        {"127.0.0", false},
        {"127.1", false},
        {"127.0.0.1.", false},
        {".127.0.0.1", false},
        {"127..0.1", false},
        {"1.2.3.4.5", false},
        {"256.0.0.1", false},
        {"127.0.0.256", false},
        {"127.0.0.010", false}, // octal 8 to the conversion
        {"127.0.0.08", false},
        {"0x7f.0.0.1", false},
        {"127.0.0.1a", false},
        {"-1.0.0.1", false},
        {"+127.0.0.1", false},
        {"127.0.0. 1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDottedAddress(c.text), c.dotted) << "\"" << c.text << "\"";
    }
}

// A refusal that names a limit names the one the code keeps: the digits
// right before the unit in the text are the constant's value.
TEST(RefusalTexts, NameTheLimitsTheCodeKeeps)
{
    struct Case {
        const char* label;
        std::string text;
        std::string unit;
        int limit;
    };
    const Case cases[] = {
        {"address", TEXT_ADDRESS_TOO_LONG, "자까지", ADDRESS_SIZE - 1},
        {"name", TEXT_NAME_TOO_LONG, "바이트까지", NAME_BLOCK_SIZE - 1},
        {"name of a large file", TEXT_LARGE_NAME_TOO_LONG, "바이트까지", LARGE_NAME_MAX_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        size_t unit = c.text.find(c.unit);
        ASSERT_NE(unit, std::string::npos) << c.text;
        size_t digits = unit;
        while (digits > 0 && isdigit((unsigned char)c.text[digits - 1])) --digits;
        ASSERT_LT(digits, unit) << c.text;
        EXPECT_EQ(std::stoi(c.text.substr(digits, unit - digits)), c.limit) << c.text;
    }
}
