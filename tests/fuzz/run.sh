#!/usr/bin/env bash
# Runs the receiver's fuzz target for a bounded time (seconds, default 60)
# from the seed corpus, and fails when it finds a fault. Build it first:
#   cmake --preset fuzz && cmake --build --preset fuzz
# The receiver runs in a network namespace of its own: that needs root, or
# user namespaces where the kernel allows them. Where neither is there the run
# is skipped, except under CI (CI set), where a skip fails: a green CI means
# the fuzzer ran.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
fuzzer=${MOORAGE_FUZZ_BIN:-$root/build/fuzz/bin/receiver_fuzz}
if [[ $(id -u) -ne 0 ]] && ! unshare --user --map-root-user --net true 2>/dev/null; then
  why="the receiver's fuzz target needs a network namespace: root, or user namespaces"
  if [[ -n ${CI:-} ]]; then
    echo "fuzz: cannot run under CI: $why" >&2
    exit 1
  fi
  echo "fuzz: skipped, $why"
  exit 0
fi
[[ -x $fuzzer ]] || { echo "fuzz: $fuzzer is missing; build the fuzz preset first" >&2; exit 1; }
work=$(mktemp -d /tmp/moorage-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
# Paths are absolute: the target changes into a directory of its own.
# Standard error is closed for the receiver's own lines; libFuzzer keeps its.
if "$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -close_fd_mask=2 \
     -print_final_stats=1 -artifact_prefix="$work/findings/" \
     "$work/corpus" "$root/tests/fuzz/corpus" > "$work/log" 2>&1; then
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::' "$work/log" | sed 's/^/fuzz: /'
  echo "fuzz: no findings"
else
  tail -60 "$work/log" >&2
  mkdir -p "$root/build/fuzz/findings"
  cp "$work"/findings/* "$root/build/fuzz/findings/" 2>/dev/null || true
  echo "fuzz: the fuzz target found a fault; inputs are in build/fuzz/findings/" >&2
  exit 1
fi
