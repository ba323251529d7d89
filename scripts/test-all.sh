#!/usr/bin/env bash
# Installs what the tests need, builds the Windows and Linux programs and runs
# every test: the Linux build, the Windows build under wine, the Linux build
# again under AddressSanitizer and UndefinedBehaviorSanitizer and with UTF-8
# output, the receiver's fuzz target for a bounded time, and the packages.
# Every stage runs, whatever the one before it did; the last line says what
# passed and what failed in each, and the exit status is 1 when any failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh test

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
results=()
failures=0

# Runs one stage, its output shown as it comes, and notes how it ended, with
# the counts of the tests that ctest ran in it.
stage() {
  local name=$1 log=$logs/$1.log status counts total failed skipped
  shift
  echo "=== test-all: $name"
  if "$@" 2>&1 | tee "$log"; then status=passed; else status=FAILED; failures=$((failures + 1)); fi
  # ctest ends with "N% tests passed, F tests failed out of T", and lists the
  # skipped ones (counted as passed there) as "  NUMBER - NAME (Skipped)".
  counts=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\2 \1/p' "$log" | tail -1)
  if [[ -n $counts ]]; then
    read -r total failed <<<"$counts"
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
    status="$status ($((total - failed - skipped)) tests passed, $skipped skipped, $failed failed)"
  fi
  results+=("$name $status")
}

fuzz() {
  cmake --preset fuzz && cmake --build --preset fuzz && tests/fuzz/run.sh "${MOORAGE_FUZZ_SECONDS:-60}"
}

stage windows cmake --workflow --preset windows
# The tests labelled long (the soak) run for a time given here; a developer's
# ordinary workflow runs them shortly.
stage linux env MOORAGE_SOAK_SECONDS=60 cmake --workflow --preset linux
# Everything is slower under the sanitizers.
stage linux-asan env MOORAGE_SOAK_SECONDS=30 cmake --workflow --preset linux-asan
# The build option for UTF-8 terminals: the same tests, the texts in UTF-8
# (the soak is run at length above).
stage linux-utf8 env MOORAGE_SOAK_SECONDS=10 cmake --workflow --preset linux-utf8
# The receiver's fuzz target (clang, libFuzzer), for a bounded time.
stage fuzz fuzz
# The packages, installed and run as a user would: the Debian package of the
# UTF-8 build, the ZIP of the Windows build.
stage packages scripts/test-packages.sh build/linux-utf8 build/windows

summary=$(printf '%s; ' "${results[@]}")
echo "test-all: ${summary%; }"
[[ $failures -eq 0 ]]
