#!/usr/bin/env bash
# bench/receiver.sh: the receiver moorage against nc -l, over loopback.
#
# Run as root: bench/receiver.sh   (settings: see bench/lib.sh; e.g.
# BENCH_BIN=/path/to/build/bin BENCH_PAIRS=11 bench/receiver.sh)
#
# The stream is what a sender puts on the wire: a 256-byte name block, the
# 4-byte size and a body of BENCH_SIZE random bytes. The real client sends it:
#   A: nc -N 127.0.0.1 9000 < stream   into   moorage (working dir store/)
#   B: nc -N 127.0.0.1 9000 < stream   into   nc -l 127.0.0.1 9000 > file
# One warm-up pair, then BENCH_PAIRS pairs, A and B alternately, each transfer
# in a network namespace of its own; first on all cores, then pinned to two
# (taskset -c 0,1). Then:
#   - the held-size lookup: wall time and moorage's CPU time per connection
#     that sends only a name block (nc -N, one process per connection), with
#     no stored file and with stored files of 64 MiB and of BENCH_SIZE bytes,
#     three rounds; and the system calls of one lookup (strace);
#   - peak resident memory of moorage for a 64 MiB and a BENCH_SIZE body.

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=lib.sh
source "$BENCH_SCRIPT_DIR/lib.sh"

LOOKUPS=${LOOKUPS:-200}

# A: the stream from nc into moorage.
run_moorage()
{
    run=$1
    mkdir "$run/store"
    bench_start_moorage "$run/store"
    bench_transfer "$STREAM" /dev/null nc -N 127.0.0.1 9000
}

check_moorage()
{
    bench_moorage_succeeded "$1"
    bench_same "$BODY" "$1/store/body.bin"
}

# B: the same stream from nc into nc -l.
run_nc()
{
    run=$1
    bench_start_listener "$run/stream.out" nc -l 127.0.0.1 9000
    bench_transfer "$STREAM" /dev/null nc -N 127.0.0.1 9000
}

check_nc()
{
    bench_same "$STREAM" "$1/stream.out"
}

# LOOKUPS connections that send only the name block of held.bin (stored in
# store/ as STORED_FILE, or absent) and read the held size. Prints wall and
# moorage CPU microseconds per connection, and the held size of the last.
run_lookup()
{
    run=$1
    mkdir "$run/store"
    if [[ -n $STORED_FILE ]]; then ln "$STORED_FILE" "$run/store/held.bin"; fi
    bench_start_moorage "$run/store"
    local i start end
    start=$(bench_now)
    for ((i = 0; i < LOOKUPS; i++)); do
        nc -N 127.0.0.1 9000 <"$NAME_ONLY" >"$run/held"
    done
    end=$(bench_now)
    bench_stop_moorage
    awk -v wall="$((end - start))" -v n="$LOOKUPS" -v c="$(cat "$run/moorage.cpu")" \
        -v held="$(od -An -t d4 "$run/held" | tr -d ' ')" \
        'BEGIN { split(c, t, " "); printf "%.1f %.1f %s\n", wall / n, (t[1] + t[2]) * 1e6 / n, held }'
}

check_lookup()
{
    :
}

# The system calls moorage makes for one lookup of held.bin (stored file
# STORED_FILE), as strace shows them.
run_lookup_trace()
{
    run=$1
    mkdir "$run/store"
    ln "$STORED_FILE" "$run/store/held.bin"
    (cd "$run/store" && exec strace -o "$run/trace" -e trace=%file,%desc,%network "$BENCH_MOORAGE_BIN/moorage" \
        >/dev/null </dev/null) &
    local tracer=$!
    bench_wait_listen
    nc -N 127.0.0.1 9000 <"$NAME_ONLY" >/dev/null
    kill -TERM "$(bench_child "$tracer")"
    wait "$tracer" || true
    sed -n '/^accept/,/^close/{p;/^close/q}' "$run/trace"
}

# The files of the runs: the body and its stream, the 64 MiB ones, the name
# block alone.
make_files()
{
    BODY=$BENCH_TMP/body.bin
    STREAM=$BENCH_TMP/stream.bin
    NAME_ONLY=$BENCH_TMP/name-only.bin
    STORED_FILE=""
    bench_random_file "$BODY" "$BENCH_SIZE"
    { bench_header body.bin "$BENCH_SIZE"; cat "$BODY"; } >"$STREAM"
    bench_random_file "$BENCH_TMP/small.bin" $((64 << 20))
    { bench_header body.bin $((64 << 20)); cat "$BENCH_TMP/small.bin"; } >"$BENCH_TMP/small-stream.bin"
    bench_header held.bin 0 >"$NAME_ONLY"
    truncate -s 256 "$NAME_ONLY"
    export BODY STREAM NAME_ONLY STORED_FILE LOOKUPS
}

main()
{
    bench_setup strace
    make_files
    bench_export
    local small=$BENCH_TMP/small.bin small_stream=$BENCH_TMP/small-stream.bin

    echo "# A: nc -N 127.0.0.1 9000 < stream  ->  moorage"
    echo "# B: nc -N 127.0.0.1 9000 < stream  ->  nc -l 127.0.0.1 9000 > file"
    bench_rounds "receiver" moorage nc

    echo
    echo "## held-size lookup: $LOOKUPS connections that send only a name block"
    printf '%-22s %12s %12s %12s\n' "stored file" "held size" "wall us/conn" "cpu us/conn"
    local label file figures round
    for round in 1 2 3; do
        for label in none 64MiB "$BENCH_SIZE bytes"; do
            case $label in
                none) file="" ;;
                64MiB) file=$small ;;
                *) file=$BODY ;;
            esac
            STORED_FILE=$file
            export STORED_FILE
            figures=$(bench_in_netns run_lookup "$(bench_run_dir lookup)")
            read -r wall cpu held <<<"$figures"
            printf '%-22s %12s %12s %12s\n' "$label" "$held" "$wall" "$cpu"
        done
    done
    STORED_FILE=$BODY
    export STORED_FILE
    echo "# system calls of one lookup of the $BENCH_SIZE-byte file (strace -e trace=%file,%desc,%network):"
    bench_in_netns run_lookup_trace "$(bench_run_dir trace)"

    echo
    echo "## peak resident memory of moorage against the body size"
    printf '%-22s %12s %12s\n' "body" "moorage KiB" "nc -N KiB"
    local size
    for size in 64MiB "$BENCH_SIZE bytes"; do
        if [[ $size == 64MiB ]]; then
            BODY=$small STREAM=$small_stream
        else
            BODY=$BENCH_TMP/body.bin STREAM=$BENCH_TMP/stream.bin
        fi
        export BODY STREAM
        figures=$(bench_once moorage)
        read -r _ _ snd rcv <<<"$figures"
        printf '%-22s %12s %12s\n' "$size" "$rcv" "$snd"
    done
}

# Sourced (by a script that compares two builds, say), it only defines.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then main "$@"; fi
