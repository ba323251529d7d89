#!/usr/bin/env bash
# bench/builds.sh: one program of two builds against each other, to measure
# what a change does.
#
# Run as root: bench/builds.sh PROGRAM OLD_BIN NEW_BIN
#   PROGRAM  moorage, tugline or regatta
#   OLD_BIN, NEW_BIN  the bin directories of the two builds
# Same method and settings as the other scripts (bench/lib.sh):
#   moorage:  A = nc -N -> NEW moorage,     B = nc -N -> OLD moorage
#   tugline:  A = NEW tugline -> moorage,   B = OLD tugline -> moorage
#   regatta:  A = NEW regatta -> moorage,   B = OLD regatta -> moorage
# For the senders both sides use NEW_BIN's moorage, so that only the sender
# differs.

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program=${1:?program: moorage, tugline or regatta}
OLD_BIN=$(cd "${2:?old bin directory}" && pwd)
NEW_BIN=$(cd "${3:?new bin directory}" && pwd)
case $program in
    moorage) script=receiver ;;
    tugline | regatta) script=$program ;;
    *) echo "bench: no program $program" >&2 && exit 1 ;;
esac
BENCH_BIN=$NEW_BIN
# shellcheck source=receiver.sh
source "$BENCH_SCRIPT_DIR/$script.sh"
export OLD_BIN NEW_BIN program

run_new()
{
    if [[ $program == moorage ]]; then
        BENCH_MOORAGE_BIN=$NEW_BIN "run_$program" "$@"
    else
        BENCH_BIN=$NEW_BIN "run_$program" "$@"
    fi
}

run_old()
{
    if [[ $program == moorage ]]; then
        BENCH_MOORAGE_BIN=$OLD_BIN "run_$program" "$@"
    else
        BENCH_BIN=$OLD_BIN "run_$program" "$@"
    fi
}

check_new()
{
    "check_$program" "$@"
}

check_old()
{
    "check_$program" "$@"
}

bench_setup
make_files
bench_export
echo "# A: $program of $NEW_BIN, B: $program of $OLD_BIN"
bench_rounds "$program builds" new old
