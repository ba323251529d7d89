// tugline's tables that hold for both builds alike, defined in
// tugline_both_builds_test.cpp: tugline_test runs them on the Linux build,
// windows_test on the Windows build, in the wine session.
#pragma once

#include "harness.h"
#include "on_each_build.h"

class TuglineOnBothBuilds : public harness::OnEachBuild {};
