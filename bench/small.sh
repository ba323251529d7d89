#!/usr/bin/env bash
# bench/small.sh: small files end to end, and the start-up of each program,
# against nc.
#
# Run as root: bench/small.sh   (settings: see bench/lib.sh, and SMALL_SIZES,
# the file sizes in bytes, "4096 65536"; STARTUP_RUNS, hyperfine's runs, 1000)
#
# For each size, one file of random bytes sent over loopback, from the start
# of the sender to the receiver's end line (for nc -l: its exit):
#   A: tugline (answers "127.0.0.1 9000 FILE")  ->  moorage,   B: nc -N -> nc -l
#   A: regatta (answers "127.0.0.1 9000 FILE")  ->  moorage,   B: nc -N -> nc -l
# one warm-up pair, then BENCH_PAIRS pairs, A and B alternately, each transfer
# in a network namespace of its own; on all cores, then pinned to two.
# Then the start-up (hyperfine -N, in a namespace of its own, all cores): each
# program from its start to its end at its first failure, against nc's:
#   tugline, regatta: standard input empty, so they end at the address prompt;
#     nc 127.0.0.1 9 (nothing listens: the connection is refused at once)
#   moorage: port 9000 taken (by another moorage), so it ends at bind();
#     nc -l 127.0.0.1 9000 the same

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tugline.sh
source "$BENCH_SCRIPT_DIR/tugline.sh"
# shellcheck source=regatta.sh
source "$BENCH_SCRIPT_DIR/regatta.sh"

SMALL_SIZES=${SMALL_SIZES:-"4096 65536"}
STARTUP_RUNS=${STARTUP_RUNS:-1000}
export STARTUP_RUNS

# Inside a namespace: hyperfine on the start of the programs and of nc.
run_startup()
{
    local holder
    # A receiver holds the port for the bind failures (nc -l would share it:
    # it binds with SO_REUSEPORT).
    "$BENCH_MOORAGE_BIN/moorage" </dev/null >/dev/null &
    holder=$!
    BENCH_RECEIVERS=$holder
    trap bench_end_receivers EXIT
    bench_wait_listen
    hyperfine -N -i --style basic --warmup 100 --runs "$STARTUP_RUNS" \
        "$BENCH_BIN/tugline" "$BENCH_BIN/regatta" "nc 127.0.0.1 9" \
        "$BENCH_MOORAGE_BIN/moorage" "nc -l 127.0.0.1 9000" 2>&1 |
        grep -E '^Benchmark|Time \(mean'
    kill -TERM "$holder"
    wait "$holder" || true
}

main()
{
    bench_setup socat hyperfine
    : >"$BENCH_TMP/elapsed"
    export BENCH_TMP
    local size
    for size in $SMALL_SIZES; do
        BODY=$BENCH_TMP/small-$size.bin
        bench_random_file "$BODY" "$size"
        export BODY
        bench_export
        echo
        echo "# $size bytes: A: tugline -> moorage, B: nc -N 127.0.0.1 9000 < FILE -> nc -l 127.0.0.1 9000 > copy"
        bench_rounds "$size bytes, tugline" tugline nc
        echo
        echo "# $size bytes: A: regatta -> moorage, B: nc -N -> nc -l"
        bench_rounds "$size bytes, regatta" regatta nc
    done
    echo
    echo "## start-up: hyperfine -N, $STARTUP_RUNS runs (each ends at its first failure, see above)"
    bench_export
    bench_in_netns run_startup
}

main "$@"
