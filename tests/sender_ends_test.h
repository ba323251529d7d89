// How the senders end, defined in sender_ends_test.cpp: program_ends_test
// runs every table on the Linux build; windows_test runs the one that holds
// for both builds on the Windows build, in the wine session.
#pragma once

#include "harness.h"
#include "on_each_build.h"
#include "sender_support.h"

#include <gtest/gtest.h>

// For each sender, on the Linux build.
class SenderEndings : public testing::TestWithParam<senders::SenderProgram> {};
// For tugline, on each build.
class SenderEndsOnBothBuilds : public harness::OnEachBuild {};
