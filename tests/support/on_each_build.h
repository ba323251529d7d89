// A parameterised test that runs for each build its instantiations name:
// tugline_test instantiates the Linux build, windows_test the Windows build,
// which ctest runs in the wine session.
#pragma once

#include "builds.h"

#include <gtest/gtest.h>

#include <string>

namespace harness {

class OnEachBuild : public testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        if (GetParam().windows) JoinWineSession();
    }
};

// Names each instance of a test after its build.
inline std::string BuildName(const testing::TestParamInfo<Build>& info) { return info.param.name; }

} // namespace harness
