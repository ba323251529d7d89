#!/usr/bin/env bash
# bench/regatta.sh: the timed sender regatta (into moorage) against nc and
# socat.
#
# Run as root: bench/regatta.sh   (settings: see bench/lib.sh)
#
# One file of BENCH_SIZE random bytes, sent over loopback:
#   A: regatta (answers "127.0.0.1 9000 FILE" on stdin)  ->  moorage
#   B: probe send < FILE  ->  probe receive > copy   (bench/probe.c: sendfile,
#      and splice through a pipe, 1 MiB at a time: the limit of the machine)
#   C: nc -N 127.0.0.1 9000 < FILE  ->  nc -l 127.0.0.1 9000 > copy
#   D: socat -u STDIN TCP:127.0.0.1:9000 < FILE  ->
#      socat -u TCP-LISTEN:9000,bind=127.0.0.1 STDOUT > copy   (default buffers)
# One warm-up round, then BENCH_PAIRS rounds of A, B, C, D in turn, each
# transfer in a network namespace of its own; ratios of A to each per round; on all
# cores, then pinned to two (taskset -c 0,1). Then the elapsed time that
# regatta prints against the wall time measured outside (from the start of
# regatta to the receiver's end line) for every measured A; and the peak
# resident memory of regatta and moorage for files of 64 MiB and BENCH_SIZE
# bytes.

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$BENCH_SCRIPT_DIR/lib.sh"

# A: the file from regatta into moorage.
run_regatta()
{
    run=$1
    mkdir "$run/store"
    echo "127.0.0.1 9000 $BODY" >"$run/answers"
    bench_start_moorage "$run/store"
    bench_transfer "$run/answers" "$run/regatta.out" "$BENCH_BIN/regatta"
}

# Checks the transfer and notes regatta's elapsed time beside the wall time.
check_regatta()
{
    bench_moorage_succeeded "$1"
    grep -qF "$(bench_console_text "파일 전송 완료!: $(stat -c %s "$BODY") 바이트")" \
        "$1/regatta.out" || bench_fail "regatta did not report the whole file in $1"
    bench_same "$BODY" "$1/store/$(basename "$BODY")"
    local printed
    printed=$(grep -a 'seconds\.' "$1/regatta.out" | awk '{ print $(NF - 1) }')
    echo "${BENCH_PIN:-all} $printed ${2%% *}" >>"$BENCH_TMP/elapsed"
}



# The file of the runs.
make_files()
{
    BODY=$BENCH_TMP/body.bin
    bench_random_file "$BODY" "$BENCH_SIZE"
    bench_random_file "$BENCH_TMP/mid.bin" $((64 << 20))
    export BODY
    : >"$BENCH_TMP/elapsed"
}

main()
{
    bench_setup socat
    make_files
    bench_export

    echo "# A: regatta < answers (127.0.0.1 9000 $BODY)  ->  moorage"
    echo "# B: probe send < $BODY  ->  probe receive > copy"
    echo "# C: nc -N 127.0.0.1 9000 < $BODY  ->  nc -l 127.0.0.1 9000 > copy"
    echo "# D: socat -u STDIN TCP:127.0.0.1:9000 < $BODY  ->  socat -u TCP-LISTEN:9000,bind=127.0.0.1 STDOUT > copy"
    bench_rounds "regatta" regatta probe nc socat

    echo
    echo "## elapsed time printed by regatta against the wall time measured outside"
    echo "# (the first line of each round is its warm-up run)"
    printf '%-8s %10s %10s %10s\n' cores printed outside difference
    awk '{ printf "%-8s %10.2f %10.3f %10.3f\n", $1, $2, $3, $3 - $2 }' "$BENCH_TMP/elapsed"

    bench_rss_by_size regatta "$BENCH_TMP/mid.bin" "$BENCH_TMP/body.bin"
}

# Sourced (by a script that compares two builds, say), it only defines.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then main "$@"; fi
