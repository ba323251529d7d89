#!/usr/bin/env bash
# Builds the Linux programs and starts the receiver in the current directory:
# received files are stored here. Stop it with Ctrl-C. The senders are then in
# build/run/bin/ (tugline, regatta).
#
# The texts are UTF-8 when the locale is (see console-variant.sh), CP949, the
# programs' own code page, otherwise; the senders built beside the receiver
# write the same. One line on standard error says which, and how to get the
# other; the build says nothing more unless it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=console-variant.sh
source "$root/scripts/console-variant.sh"
"$root/scripts/install-deps.sh"

if [[ $(console_variant) == utf8 ]]; then
  utf8=ON
  echo "receive.sh: building with UTF-8 texts for this UTF-8 locale (CP949: LC_ALL=C $0)" >&2
else
  utf8=OFF
  echo "receive.sh: building with CP949 texts, the locale is not UTF-8 (UTF-8: LC_ALL=C.UTF-8 $0)" >&2
fi

# A build of its own (preset run): without the tests, which need more than
# building does, and with the compiler's warnings as warnings, so that one
# that a newer compiler adds does not stop a first run.
build=$root/build/run
mkdir -p "$build"
if ! { cmake --preset run -S "$root" -DMOORAGE_UTF8_OUTPUT=$utf8 && cmake --build "$build"; } \
       >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  echo "receive.sh: the build failed (log: $build/build.log)" >&2
  exit 1
fi
exec "$build/bin/moorage"
