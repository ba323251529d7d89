#!/usr/bin/env bash
# Builds the Linux programs and starts the receiver in the current directory:
# received files are stored here. Stop it with Ctrl-C. The senders are then in
# build/run/bin/ (tugline, regatta).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# A build of its own without the tests, which need more than building does.
cmake --preset linux -S "$root" -B "$root/build/run" -DMOORAGE_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/run" >/dev/null
exec "$root/build/run/bin/moorage"
