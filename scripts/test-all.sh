#!/usr/bin/env bash
# Installs what the tests need, builds the Windows and Linux programs and runs
# every test: the Linux build, the Windows build under wine, the Linux build
# again under AddressSanitizer and UndefinedBehaviorSanitizer and with UTF-8
# output, the receiver's fuzz target for a bounded time, and the packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh test

cmake --workflow --preset windows
# The tests labelled long (the soak) run for a time given here; a developer's
# ordinary workflow runs them shortly.
MOORAGE_SOAK_SECONDS=60 cmake --workflow --preset linux
# Everything is slower under the sanitizers.
MOORAGE_SOAK_SECONDS=30 cmake --workflow --preset linux-asan
# The build option for UTF-8 terminals: the same tests, the texts in UTF-8
# (the soak is run at length above).
MOORAGE_SOAK_SECONDS=10 cmake --workflow --preset linux-utf8
# The receiver's fuzz target (clang, libFuzzer), for a bounded time.
cmake --preset fuzz && cmake --build --preset fuzz
tests/fuzz/run.sh "${MOORAGE_FUZZ_SECONDS:-60}"
# The packages, installed and run as a user would: the Debian package of the
# UTF-8 build, the ZIP of the Windows build.
scripts/test-packages.sh build/linux-utf8 build/windows
