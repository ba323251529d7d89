#!/usr/bin/env bash
# Installs what the tests need, builds the Windows and Linux programs and runs
# every test: the Linux build, the Windows build under wine, and the Linux
# build again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh test

cmake --workflow --preset windows
cmake --workflow --preset linux
cmake --workflow --preset linux-asan
