# bench/lib.sh: what the benchmark scripts share. Source it; do not run it.
#
# Method. Every transfer runs in a network namespace of its own (unshare -n,
# lo up), so it never meets another test on 127.0.0.1:9000. The listener is
# started first and waited for by polling /proc/net/tcp for LISTEN; then the
# clock starts, the sender is started, and the clock stops when the transfer is
# done: at moorage's end line, read as it is printed, or when both peers of
# nc and socat have ended.
# Each peer runs under bash's `time` (user+sys CPU, to the millisecond) around
# /usr/bin/time -f %M (peak resident memory, KiB). Stored files are checked
# with cmp after the clock has stopped, then deleted.
#
# bench_compare runs one warm-up pair and then BENCH_PAIRS pairs, A then B,
# and reports the ratio A/B pair by pair with its median, min and max, for wall
# time and for CPU time (user+sys of both peers), and the CPU ratios of each
# peer alone (columns snd, rcv). On a machine shared with other work the CPU
# ratio and the per-pair ratios are the steadier figures.
#
# Settings (environment):
#   BENCH_BIN    where moorage, tugline and regatta are (build/linux/bin of
#                this tree; build with the linux preset, which is -O2)
#   BENCH_MOORAGE_BIN  where the moorage to run is (BENCH_BIN), so that two
#                builds of a sender can be compared into one receiver
#   BENCH_PAIRS  measured pairs after the warm-up pair (11)
#   BENCH_SIZE   body size in bytes (1073741824, 1 GiB)
#   BENCH_CORES  cores for the pinned round (0,1)
#   BENCH_ROUNDS "all" (unpinned, then pinned), "free", "pinned" or "none"
#                (no comparison, only the other figures of a script)
# Needs root (unshare -n), nc (OpenBSD), cmp, taskset, /usr/bin/time, iconv,
# cc (the limit probe, bench/probe.c, is built into the scratch directory).

set -euo pipefail

BENCH_BIN=${BENCH_BIN:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/linux/bin}
BENCH_MOORAGE_BIN=${BENCH_MOORAGE_BIN:-$BENCH_BIN}
# Relative to where the script was started: the programs run from other
# directories.
BENCH_BIN=$(realpath -m -- "$BENCH_BIN")
BENCH_MOORAGE_BIN=$(realpath -m -- "$BENCH_MOORAGE_BIN")
BENCH_PAIRS=${BENCH_PAIRS:-11}
BENCH_SIZE=${BENCH_SIZE:-1073741824}
BENCH_CORES=${BENCH_CORES:-0,1}
BENCH_ROUNDS=${BENCH_ROUNDS:-all}
BENCH_PIN=""
BENCH_TMP=""
# The loopback listener on port 9000 (0x2328) in /proc/net/tcp, state 0A.
BENCH_LISTEN_PATTERN=" 0100007F:2328 00000000:0000 0A "
export BENCH_BIN BENCH_MOORAGE_BIN BENCH_PIN BENCH_LISTEN_PATTERN

bench_fail()
{
    echo "bench: $*" >&2
    exit 1
}

# Checks what the scripts need and makes the scratch directory under /tmp,
# removed again when the script ends.
bench_setup()
{
    [[ $(id -u) -eq 0 ]] || bench_fail "run as root (each transfer gets its own network namespace)"
    local tool
    for tool in nc cmp taskset unshare ip iconv cc /usr/bin/time "$@"; do
        command -v "$tool" >/dev/null || bench_fail "missing tool: $tool"
    done
    for tool in "$BENCH_MOORAGE_BIN/moorage" "$BENCH_BIN/tugline" "$BENCH_BIN/regatta"; do
        [[ -x $tool ]] || bench_fail "missing $tool (build it first)"
    done
    BENCH_TMP=$(mktemp -d /tmp/bench.XXXXXX)
    export BENCH_TMP
    trap 'rm -rf "$BENCH_TMP"' EXIT
    mkdir "$BENCH_TMP/tools"
    BENCH_PROBE=$BENCH_TMP/tools/probe
    cc -O2 -o "$BENCH_PROBE" "$(dirname "${BASH_SOURCE[0]}")/probe.c" || bench_fail "could not build the probe"
    export BENCH_PROBE
    echo "# $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "# binaries: $BENCH_BIN (moorage: $BENCH_MOORAGE_BIN), body $BENCH_SIZE bytes," \
        "$BENCH_PAIRS pairs after one warm-up pair"
}

# A file of random bytes: bench_random_file PATH BYTES.
bench_random_file()
{
    head -c "$2" /dev/urandom >"$1"
    [[ $(stat -c %s "$1") -eq $2 ]] || bench_fail "could not make $1"
}

# The bytes a sender puts on the wire before the body: the 256-byte name block
# (NAME, NUL, zeros) and the 4-byte count (little-endian) of BYTES.
bench_header()
{
    local name=$1 bytes=$2
    printf '%s' "$name"
    head -c $((256 - ${#name})) /dev/zero
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((bytes & 255)) $((bytes >> 8 & 255)) \
        $((bytes >> 16 & 255)) $((bytes >> 24 & 255)))"
}

# A receiver's console text in the console's code page, for comparisons.
bench_console_text()
{
    printf '%s' "$1" | iconv -f UTF-8 -t CP949
}

# Runs FUNCTION ARGS in a network namespace of its own, pinned to
# BENCH_PIN's cores when that is set.
bench_in_netns()
{
    local pin=()
    [[ -n $BENCH_PIN ]] && pin=(taskset -c "$BENCH_PIN")
    "${pin[@]}" unshare -n bash -c 'set -euo pipefail; ip link set lo up; "$@"' bench "$@"
}

# Inside a namespace: waits until something listens on 127.0.0.1:9000, or
# where PATTERN (written like BENCH_LISTEN_PATTERN) says: bench_wait_listen [PATTERN].
bench_wait_listen()
{
    local pattern=${1:-$BENCH_LISTEN_PATTERN} deadline=$((${EPOCHREALTIME/./} + 10000000))
    while ! grep -q -- "$pattern" /proc/net/tcp; do
        ((${EPOCHREALTIME/./} < deadline)) || bench_fail "nothing listens as '$pattern' says"
    done
}

# Starts a measured peer in the background: bench_peer NAME DIR COMMAND...
# (redirections on the call apply to COMMAND). Its CPU time goes to
# $run/NAME.cpu, its peak RSS to $run/NAME.rss, its standard error to
# $run/NAME.err; BENCH_PEER is the pid of the shell that waits for it.
bench_peer()
{
    local name=$1 dir=$2
    shift 2
    {
        cd "$dir"
        TIMEFORMAT='%6U %6S'
        time /usr/bin/time -f %M -o "$run/$name.rss" "$@" 2>"$run/$name.err"
    } 2>"$run/$name.cpu" <&0 &
    BENCH_PEER=$!
}

# The program a bench_peer shell runs (shell -> /usr/bin/time -> program).
bench_program()
{
    bench_child "$(bench_child "$1")"
}

# Ends, by their pids, the receivers that a failed run leaves behind, so that
# no process outlives its namespace's shell.
bench_end_receivers()
{
    local pid
    for pid in ${BENCH_RECEIVERS:-}; do kill -TERM "$pid" 2>/dev/null || true; done
}

# The pid of the only child of PID (waits for it to appear).
bench_child()
{
    local deadline=$((${EPOCHREALTIME/./} + 10000000)) kids=""
    while [[ -z $kids ]]; do
        kids=$(cat "/proc/$1/task/$1/children" 2>/dev/null || true)
        ((${EPOCHREALTIME/./} < deadline)) || bench_fail "process $1 started no child"
    done
    echo "${kids%% *}"
}

# Starts moorage in DIR with its standard output on a pipe that
# bench_moorage_done reads; waits until it listens.
bench_start_moorage()
{
    mkfifo "$run/moorage.out"
    exec {BENCH_MOORAGE_FD}<>"$run/moorage.out"
    bench_peer moorage "$1" "$BENCH_MOORAGE_BIN/moorage" >"$run/moorage.out" </dev/null
    BENCH_MOORAGE_SHELL=$BENCH_PEER
    bench_receiver_listens "$BENCH_MOORAGE_SHELL"
}

# Waits until the receiver started as PEER_SHELL listens, and makes sure it
# ends with the run: bench_receiver_listens PEER_SHELL.
bench_receiver_listens()
{
    bench_wait_listen
    BENCH_RECEIVERS=$(bench_program "$1")
    trap bench_end_receivers EXIT
}

# Waits for the end line of one connection (the second line that names the
# peer's address), copying moorage's lines to $run/moorage.log.
bench_moorage_done()
{
    local line seen=0
    while ((seen < 2)); do
        IFS= read -r -t 120 -u "$BENCH_MOORAGE_FD" line || bench_fail "moorage went silent"
        printf '%s\n' "$line" >>"$run/moorage.log"
        [[ $line == *=127.0.0.1,* ]] && seen=$((seen + 1))
    done
    return 0
}

# Ends moorage (by its pid) once its connection is over, and waits until its
# figures are written.
bench_stop_moorage()
{
    kill -TERM "$BENCH_RECEIVERS"
    wait "$BENCH_MOORAGE_SHELL" || true
}

# Starts a listening receiver COMMAND with its standard output into FILE and
# waits until it listens: bench_start_listener FILE COMMAND...
bench_start_listener()
{
    local file=$1
    shift
    bench_peer receiver "$run" "$@" >"$file" </dev/null
    BENCH_RECEIVER=$BENCH_PEER
    bench_receiver_listens "$BENCH_RECEIVER"
}

# Microseconds since the epoch.
bench_now()
{
    echo "${EPOCHREALTIME/./}"
}

# With the receiver started, times one sender: bench_send NAME IN OUT
# COMMAND... runs COMMAND as peer NAME (standard input from IN, standard
# output to OUT) and adds the microseconds until both peers are done with
# this connection to BENCH_WALL: until moorage's end line, read as moorage
# prints it, or until the exit of both peers. The clock is read without a
# subshell, whose fork would count a fraction of a millisecond.
bench_send()
{
    local name=$1 in=$2 out=$3 start end
    shift 3
    start=${EPOCHREALTIME/./}
    bench_peer "$name" "$run" "$@" <"$in" >"$out"
    if [[ -n ${BENCH_MOORAGE_SHELL:-} ]]; then
        bench_moorage_done
        end=${EPOCHREALTIME/./}
        wait "$BENCH_PEER" || true
    else
        wait "$BENCH_PEER" || true
        wait "$BENCH_RECEIVER" || true
        end=${EPOCHREALTIME/./}
    fi
    BENCH_WALL=$((${BENCH_WALL:-0} + end - start))
}

# One timed transfer to the receiver started before, then its figures:
# bench_transfer IN OUT COMMAND... (see bench_send).
bench_transfer()
{
    bench_send sender "$@"
    bench_finish
}

# Ends the receiver when it is moorage, and prints the figures of the run's
# transfers on one line: wall seconds (BENCH_WALL), CPU seconds of all peers,
# the largest peak RSS (KiB) of the senders (peers sender*) and the
# receiver's. The CPU seconds of the senders and of the receiving side (the
# receiver with the peers named after it, as moorage-sshd) go to $run/peers.
bench_finish()
{
    local receiver=receiver
    if [[ -n ${BENCH_MOORAGE_SHELL:-} ]]; then
        bench_stop_moorage
        receiver=moorage
    fi
    local senders
    senders=$(cat "$run"/sender*.cpu | awk '{ cpu += $1 + $2 } END { print cpu }')
    awk '$1 ~ /^[0-9.]+$/ { r += $1 + $2 } END { printf "%.6f %.6f\n", s, r }' s="$senders" \
        "$run/$receiver"*.cpu >"$run/peers"
    awk -v wall="$BENCH_WALL" '$1 ~ /^[0-9.]+$/ { r += $1 + $2 } END {
            printf "%.6f %.6f %s %s\n", wall / 1e6, s + r, sm, rm }' s="$senders" \
        sm="$(for f in "$run"/sender*.rss; do tail -n1 "$f"; done | sort -g | tail -n1)" \
        rm="$(tail -n1 "$run/$receiver.rss")" "$run/$receiver"*.cpu
}

# A fresh directory for one run's files: bench_run_dir NAME.
bench_run_dir()
{
    rm -rf "${BENCH_TMP:?}/$1"
    mkdir -p "$BENCH_TMP/$1"
    echo "$BENCH_TMP/$1"
}

# In a fresh directory: prepare_NAME when there is one, then run_NAME in its
# own namespace, then check_NAME DIR FIGURES outside the clock. Prints
# run_NAME's figure line.
bench_once()
{
    local dir figures
    dir=$(bench_run_dir "$1")
    if declare -F "prepare_$1" >/dev/null; then "prepare_$1" "$dir"; fi
    figures=$(bench_in_netns "run_$1" "$dir")
    "check_$1" "$dir" "$figures"
    echo "$figures"
}

# Median, min and max of the numbers on standard input, one a line.
bench_stats()
{
    sort -g | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
        printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}

# bench_compare LABEL A B [C...]: the warm-up round, then BENCH_PAIRS rounds
# of run_A, run_B (run_C, ...) in turn; per pair (A with each other one) the
# ratio A/B of wall and of CPU time, then the median, min and max of them.
bench_compare()
{
    local label=$1 a=$2 i b fa fb
    shift 2
    local others=("$@")
    echo
    echo "## $label: A = $a against ${others[*]}${BENCH_PIN:+, pinned to cores $BENCH_PIN}"
    bench_once "$a" >/dev/null
    for b in "${others[@]}"; do bench_once "$b" >/dev/null; done
    : >"$BENCH_TMP/pairs"
    printf '%-5s %-12s %8s %8s %6s  %8s %8s %6s  %6s %6s  %s\n' pair B "A wall" "B wall" ratio \
        "A cpu" "B cpu" ratio "snd" "rcv" "peak RSS KiB A(snd,rcv) B(snd,rcv)"
    for ((i = 1; i <= BENCH_PAIRS; i++)); do
        fa="$(bench_once "$a") $(cat "$BENCH_TMP/$a/peers")"
        for b in "${others[@]}"; do
            fb="$(bench_once "$b") $(cat "$BENCH_TMP/$b/peers")"
            echo "$b $fa $fb" >>"$BENCH_TMP/pairs"
            awk -v i="$i" '{ printf "%-5s %-12s %8.3f %8.3f %6.3f  %8.3f %8.3f %6.3f  %6.3f %6.3f  %s,%s %s,%s\n",
                i, $1, $2, $8, $2 / $8, $3, $9, $3 / $9, $6 / $12, $7 / $13, $4, $5, $10, $11 }' \
                <<<"$b $fa $fb"
        done
    done
    for b in "${others[@]}"; do
        bench_summary "$label" "$b" <"$BENCH_TMP/pairs"
    done
}

# The summary of the pairs with B (lines "B A-figures B-figures" on input).
bench_summary()
{
    local rows
    rows=$(awk -v b="$2" '$1 == b' | cut -d' ' -f2-)
    echo "summary $1, A/$2${BENCH_PIN:+, cores $BENCH_PIN}:" \
        "wall ratio median/min/max $(awk '{ print $1 / $7 }' <<<"$rows" | bench_stats);" \
        "cpu ratio median/min/max $(awk '{ print $2 / $8 }' <<<"$rows" | bench_stats)"
    echo "  per peer: sender cpu ratio median/min/max $(awk '{ print $5 / $11 }' <<<"$rows" | bench_stats);" \
        "receiver cpu ratio median/min/max $(awk '{ print $6 / $12 }' <<<"$rows" | bench_stats)"
    echo "  medians: A wall $(cut -d' ' -f1 <<<"$rows" | bench_stats | cut -d' ' -f1) s," \
        "B wall $(cut -d' ' -f7 <<<"$rows" | bench_stats | cut -d' ' -f1) s," \
        "A cpu $(cut -d' ' -f2 <<<"$rows" | bench_stats | cut -d' ' -f1) s," \
        "B cpu $(cut -d' ' -f8 <<<"$rows" | bench_stats | cut -d' ' -f1) s;" \
        "max peak RSS KiB A sender $(cut -d' ' -f3 <<<"$rows" | sort -g | tail -n1)," \
        "A receiver $(cut -d' ' -f4 <<<"$rows" | sort -g | tail -n1)," \
        "B sender $(cut -d' ' -f9 <<<"$rows" | sort -g | tail -n1)," \
        "B receiver $(cut -d' ' -f10 <<<"$rows" | sort -g | tail -n1)"
}

# Runs bench_compare LABEL A B unpinned, then pinned, as BENCH_ROUNDS says.
bench_rounds()
{
    if [[ $BENCH_ROUNDS == all || $BENCH_ROUNDS == free ]]; then
        BENCH_PIN=""
        bench_compare "$@"
    fi
    if [[ $BENCH_ROUNDS == all || $BENCH_ROUNDS == pinned ]]; then
        BENCH_PIN=$BENCH_CORES
        bench_compare "$@"
        BENCH_PIN=""
    fi
}

# The peak resident memory of both peers of run_NAME for each FILE, BODY being
# set to each in turn: bench_rss_by_size NAME FILE...
bench_rss_by_size()
{
    local name=$1 file figures snd rcv
    shift
    echo
    echo "## peak resident memory against the file size ($name)"
    printf '%-14s %14s %14s\n' bytes "sender KiB" "receiver KiB"
    for file in "$@"; do
        BODY=$file
        export BODY
        figures=$(bench_once "$name")
        read -r _ _ snd rcv <<<"$figures"
        printf '%-14s %14s %14s\n' "$(stat -c %s "$file")" "$snd" "$rcv"
    done
}

# Checks a stored file against its source and deletes it: bench_same SOURCE STORED.
bench_same()
{
    cmp -s "$1" "$2" || bench_fail "$2 differs from $1"
    rm -f "$2"
}

# Checks that moorage's log of the run in DIR has the success line.
bench_moorage_succeeded()
{
    grep -qF "$(bench_console_text '파일을 모두 다운로드 하였음!')" "$1/moorage.log" ||
        bench_fail "moorage reported no success in $1"
}

# The comparison runs of the file benchmarks: the file BODY from nc into
# nc -l, and from socat (default buffers) into socat. A script that sends
# something else defines its own.
run_nc()
{
    run=$1
    bench_start_listener "$run/copy" nc -l 127.0.0.1 9000
    bench_transfer "$BODY" /dev/null nc -N 127.0.0.1 9000
}

check_nc()
{
    bench_same "$BODY" "$1/copy"
}

run_socat()
{
    run=$1
    bench_start_listener "$run/copy" socat -u TCP-LISTEN:9000,bind=127.0.0.1 STDOUT
    bench_transfer "$BODY" /dev/null socat -u STDIN TCP:127.0.0.1:9000
}

check_socat()
{
    bench_same "$BODY" "$1/copy"
}

# The limit probe: the file BODY moved by sendfile into the socket and by
# splice out of it into the copy (bench/probe.c).
run_probe()
{
    run=$1
    bench_start_listener "$run/copy" "$BENCH_PROBE" receive
    bench_transfer "$BODY" /dev/null "$BENCH_PROBE" send
}

check_probe()
{
    bench_same "$BODY" "$1/copy"
}

# Makes the functions of the calling script and this file visible inside the
# namespaces' shells.
bench_export()
{
    # shellcheck disable=SC2046
    export -f $(compgen -A function)
}
