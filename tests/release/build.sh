#!/usr/bin/env bash
# Builds the programs of an earlier release from its commit in the history,
# for the tests that hold the current programs against it, and keeps the
# build: a later run finds it and does nothing.
#
#   build.sh SOURCE_DIR OUT_DIR COMMIT UTF8
#
# UTF8 (ON or OFF) gives its programs the console texts of the build that
# tests them.
# The programs end up in OUT_DIR/build/bin. Without git or the commit (a tree
# that is no clone) it skips (exit 77); in CI a missing git fails.
set -euo pipefail
source_dir=$1 out=$2 commit=$3 utf8=$4

skip() {
  if [[ -n "${CI:-}" ]]; then
    echo "FAIL (CI must run this): $1" >&2
    exit 1
  fi
  echo "skipped: $1" >&2
  exit 77
}

bin=$out/build/bin
if [[ -x $bin/moorage && -x $bin/tugline && -x $bin/regatta ]]; then
  exit 0
fi
command -v git >/dev/null || skip "git is missing"
# A shallow clone lacks the commit: the tests against the release are then
# skipped, in CI too, and the run's summary counts them as skipped.
if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "skipped: commit $commit is not in the history (a shallow clone)" >&2
  exit 77
fi
rm -rf "$out"
mkdir -p "$out/source"
git -C "$source_dir" archive "$commit" | tar -x -C "$out/source"
cmake -S "$out/source" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DMOORAGE_UTF8_OUTPUT="$utf8" >/dev/null
# One job: the tests beside it each hold a core, and the wine sessions time
# their steps.
cmake --build "$out/build" -j 1 --target moorage tugline regatta >/dev/null
