// Running the Windows build under wine from a test, in the session that
// tests/wine/session.sh makes: its network namespace with a wineserver in it
// for the session's wine prefix, and its X display for the message boxes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wine {

// The Windows build always writes CP949, whatever the Linux build writes.
std::string Cp949(const std::string& utf8);
// The console form of a UTF-8 text for the Windows build or this Linux one.
std::string ConsoleOf(bool windows, const std::string& utf8);

// The command that runs a program of the Windows build under wine; through
// env, so that the pid a test holds is the program's own.
std::vector<std::string> Wine(const std::string& program);
// The Windows program under wine, or the Linux one.
std::vector<std::string> Program(bool windows, const std::string& name);

// A test of the Windows build: skipped without a Windows build or a session
// (failed instead under CI); in the session's network namespace, with its
// port 9000 free, once SetUp has passed.
class SessionTest : public testing::Test {
protected:
    void SetUp() override;
};

} // namespace wine
