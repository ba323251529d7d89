#!/usr/bin/env bash
# Builds the Linux programs and starts the receiver in the current directory:
# received files are stored here. Stop it with Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake --preset linux -S "$root" >/dev/null
cmake --build --preset linux >/dev/null
exec "$root/build/linux/bin/moorage"
