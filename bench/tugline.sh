#!/usr/bin/env bash
# bench/tugline.sh: the resuming sender tugline (into moorage) against nc.
#
# Run as root: bench/tugline.sh   (settings: see bench/lib.sh, and
# RESUME_TRANSFERS, the transfers per run of the resume figures, 20)
#
# One file of BENCH_SIZE random bytes, sent over loopback:
#   A: tugline (answers "127.0.0.1 9000 FILE" on stdin)  ->  moorage
#   B: probe send < FILE  ->  probe receive > copy   (bench/probe.c: sendfile,
#      and splice through a pipe, 1 MiB at a time: the limit of the machine)
#   C: nc -N 127.0.0.1 9000 < FILE  ->  nc -l 127.0.0.1 9000 > copy
#   D: socat -u STDIN TCP:127.0.0.1:9000 < FILE  ->
#      socat -u TCP-LISTEN:9000,bind=127.0.0.1 STDOUT > copy   (default buffers)
# One warm-up round, then BENCH_PAIRS rounds, A, B, C, D in turn, each transfer
# in a network namespace of its own; on all cores, then pinned to two
# (taskset -c 0,1). Then the cost of a resume, both sides tugline -> moorage:
#   A: moorage holds all but the last 1 MiB of the BENCH_SIZE file; tugline
#      sends that last 1 MiB
#   B: moorage holds nothing; tugline sends a 1 MiB file
# Each run of these makes RESUME_TRANSFERS transfers (the stored file's size
# and tail are checked and the file put back between them, the whole file
# after the last, all outside the clock) and sums them, since a single 1 MiB
# transfer is too short for the millisecond CPU figures. Last, the peak
# resident memory of tugline and moorage for files of 1 MiB, 64 MiB and
# BENCH_SIZE bytes.

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$BENCH_SCRIPT_DIR/lib.sh"

RESUME_TRANSFERS=${RESUME_TRANSFERS:-20}
TAIL_BYTES=$((1 << 20))

# The answers tugline reads: address, port, file name.
answers()
{
    echo "127.0.0.1 9000 $1" >"$2"
}

# Checks tugline's console output in FILE: the completion line for BYTES.
sent_all()
{
    grep -qF "$(bench_console_text "파일 전송 완료!: $2 바이트")" "$1" ||
        bench_fail "tugline did not report $2 bytes sent in $1"
}

# A: the file from tugline into moorage.
run_tugline()
{
    run=$1
    mkdir "$run/store"
    answers "$BODY" "$run/answers"
    bench_start_moorage "$run/store"
    bench_transfer "$run/answers" "$run/tugline.out" "$BENCH_BIN/tugline"
}

check_tugline()
{
    bench_moorage_succeeded "$1"
    sent_all "$1/tugline.out" "$(stat -c %s "$BODY")"
    bench_same "$BODY" "$1/store/$(basename "$BODY")"
}


# RESUME_TRANSFERS transfers of FILE by tugline into one moorage whose stored
# copy starts each time with its first HELD bytes: run_resumes FILE HELD.
run_resumes()
{
    local file=$1 held=$2 i stored
    stored=$run/store/$(basename "$file")
    answers "$file" "$run/answers"
    bench_start_moorage "$run/store"
    for ((i = 1; i <= RESUME_TRANSFERS; i++)); do
        bench_send "sender$i" "$run/answers" "$run/tugline$i.out" "$BENCH_BIN/tugline"
        sent_all "$run/tugline$i.out" $(($(stat -c %s "$file") - held))
        [[ $(stat -c %s "$stored") -eq $(stat -c %s "$file") ]] &&
            cmp -s -i "$held" "$file" "$stored" || bench_fail "$stored differs from $file"
        ((i == RESUME_TRANSFERS)) && break
        if ((held > 0)); then truncate -s "$held" "$stored"; else rm -f "$stored"; fi
    done
    bench_finish
}

prepare_resume_tail()
{
    mkdir "$1/store"
    head -c $(($(stat -c %s "$BODY") - TAIL_BYTES)) "$BODY" >"$1/store/$(basename "$BODY")"
}

run_resume_tail()
{
    run=$1
    run_resumes "$BODY" $(($(stat -c %s "$BODY") - TAIL_BYTES))
}

# Checks every verdict, and the whole stored file of the last transfer.
check_resumes()
{
    [[ $(grep -cF "$(bench_console_text '파일을 모두 다운로드 하였음!')" "$1/moorage.log") \
        -eq $RESUME_TRANSFERS ]] || bench_fail "moorage did not report every resume in $1"
    bench_same "$2" "$1/store/$(basename "$2")"
}

check_resume_tail()
{
    check_resumes "$1" "$BODY"
}

prepare_resume_small()
{
    mkdir "$1/store"
}

run_resume_small()
{
    run=$1
    run_resumes "$SMALL" 0
}

check_resume_small()
{
    check_resumes "$1" "$SMALL"
}

# The files of the runs: the body, and the small file as large as the tail.
make_files()
{
    BODY=$BENCH_TMP/body.bin
    SMALL=$BENCH_TMP/small.bin
    bench_random_file "$BODY" "$BENCH_SIZE"
    bench_random_file "$BENCH_TMP/mid.bin" $((64 << 20))
    bench_random_file "$SMALL" "$TAIL_BYTES"
    export BODY SMALL RESUME_TRANSFERS TAIL_BYTES
}

main()
{
    bench_setup socat
    make_files
    bench_export

    echo "# A: tugline < answers (127.0.0.1 9000 $BODY)  ->  moorage"
    echo "# B: probe send < $BODY  ->  probe receive > copy"
    echo "# C: nc -N 127.0.0.1 9000 < $BODY  ->  nc -l 127.0.0.1 9000 > copy"
    echo "# D: socat -u STDIN TCP:127.0.0.1:9000 < $BODY  ->  socat -u TCP-LISTEN:9000,bind=127.0.0.1 STDOUT > copy"
    bench_rounds "tugline" tugline probe nc socat

    echo
    echo "# resume, $RESUME_TRANSFERS transfers per run, figures summed over them:"
    echo "# A: moorage holds all but the last $TAIL_BYTES bytes of the $BENCH_SIZE-byte file"
    echo "# B: moorage holds nothing of a $TAIL_BYTES-byte file"
    bench_rounds "resume" resume_tail resume_small

    bench_rss_by_size tugline "$SMALL" "$BENCH_TMP/mid.bin" "$BENCH_TMP/body.bin"
}

# Sourced (by a script that compares two builds, say), it only defines.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then main "$@"; fi
