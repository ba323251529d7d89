#!/usr/bin/env bash
# bench/report.sh: the benchmark report. Sends files of several sizes over
# loopback with each of
#   tugline  -> moorage       (answers "127.0.0.1 9000 FILE" on stdin)
#   regatta  -> moorage
#   probe    -> probe > copy  (bench/probe.c: sendfile, and splice through a
#                              pipe, 1 MiB at a time: the machine's limit)
#   nc -N    -> nc -l > copy
#   socat    -> socat > copy  (socat -u, default buffers)
#   cat FILE > copy           (the local copy: the limit of the disk and cache)
# in one run, the tools taking turns within each repetition (the order turns
# round from one repetition to the next), each transfer in a network
# namespace of its own (see bench/lib.sh for how a transfer is timed), and
# writes into OUT_DIR (default build/report):
#   report.md      the machine, then per size and tool the median time and
#                  throughput, the ratio of the throughput to nc's, the median
#                  CPU time and the peak resident memory of sender and receiver
#   report.csv     the same table as CSV; raw.csv every transfer
#   throughput.png throughput against file size (log scales), a line per tool
#                  (with gnuplot; scripts/install-deps.sh report installs it)
#
# Run as root, with the Linux programs built (CP949 build, preset linux):
#   cmake --workflow --preset linux && bench/report.sh [OUT_DIR]
# Settings (environment): BENCH_BIN (build/linux/bin), REPORT_SIZES (bytes,
# "4096 65536 1048576 16777216 268435456 1073741824"), REPORT_REPS (5),
# REPORT_LARGE_REPS (3, for sizes of 1 GiB and more).
# The figures hold for the machine and the load of the run that made them.

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPORT_ROOT=$(cd "$BENCH_SCRIPT_DIR/.." && pwd)
BENCH_BIN=${BENCH_BIN:-$REPORT_ROOT/build/linux/bin}
# shellcheck source=lib.sh
source "$BENCH_SCRIPT_DIR/lib.sh"

REPORT_SIZES=${REPORT_SIZES:-"4096 65536 1048576 16777216 268435456 1073741824"}
REPORT_REPS=${REPORT_REPS:-5}
REPORT_LARGE_REPS=${REPORT_LARGE_REPS:-3}
TOOLS=(tugline regatta probe nc socat cat)

# The file is sent by its full path; moorage stores it under its last
# component in store/.
run_tugline()
{
    run=$1
    mkdir "$run/store"
    echo "127.0.0.1 9000 $BODY" >"$run/answers"
    bench_start_moorage "$run/store"
    bench_transfer "$run/answers" "$run/sender.out" "$BENCH_BIN/tugline"
}

check_tugline()
{
    bench_moorage_succeeded "$1"
    bench_same "$BODY" "$1/store/$(basename "$BODY")"
}

run_regatta()
{
    run=$1
    mkdir "$run/store"
    echo "127.0.0.1 9000 $BODY" >"$run/answers"
    bench_start_moorage "$run/store"
    bench_transfer "$run/answers" "$run/sender.out" "$BENCH_BIN/regatta"
}

check_regatta()
{
    check_tugline "$@"
}

# The local copy: one process, no network; timed like a sender. Prints the
# figure line of bench_finish with "-" for the receiver.
run_cat()
{
    run=$1
    local start end
    start=$(bench_now)
    bench_peer sender "$run" cat "$BODY" >"$run/copy" </dev/null
    wait "$BENCH_PEER"
    end=$(bench_now)
    awk -v wall="$((end - start))" -v c="$(cat "$run/sender.cpu")" -v m="$(tail -n1 "$run/sender.rss")" \
        'BEGIN { split(c, t, " "); printf "%.6f %.6f %s -\n", wall / 1e6, t[1] + t[2], m }'
}

check_cat()
{
    bench_same "$BODY" "$1/copy"
}

# The machine, as Markdown lines.
describe_machine()
{
    local cpu memory fs
    cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name:\s*//p' | head -n1)
    [[ -n $cpu ]] || cpu=$(sed -n 's/^model name\s*:\s*//p' /proc/cpuinfo | head -n1)
    memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
    fs=$(df -T "$BENCH_TMP" | awk 'NR == 2 { print $2 }')
    echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- CPU: $cpu, $(nproc) logical cores (nproc)"
    echo "- memory: $memory"
    echo "- system: $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "- files on: $fs ($BENCH_TMP)"
    echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "- programs: $BENCH_BIN; $(nc -h 2>&1 | head -n1 | sed 's/ *$//') (OpenBSD nc);" \
        "$(socat -V 2>/dev/null | sed -n 's/^socat version \([^ ]*\).*/socat \1/p')"
}

# A human size: 4 KiB, 16 MiB, 1 GiB.
human_size()
{
    awk -v b="$1" 'BEGIN { split("B KiB MiB GiB TiB", u, " "); i = 1;
        while (b >= 1024 && b % 1024 == 0 && i < 5) { b /= 1024; i++ } printf "%d %s", b, u[i] }'
}

# The summary of raw.csv: per size and tool the runs, median wall and CPU
# seconds, throughput (MiB/s) from the median wall time, its ratio to nc's,
# and the largest peak RSS of sender and receiver.
summarize()
{
    awk -F, 'NR > 1 {
        key = $1 SUBSEP $2; n[key]++; wall[key, n[key]] = $4; cpu[key, n[key]] = $5;
        if ($6 > srss[key]) srss[key] = $6;
        if ($7 != "-" && $7 > rrss[key]) rrss[key] = $7;
        if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    }
    function median(a, key, m,   i, j, v, t) {
        for (i = 1; i <= m; i++) v[i] = a[key, i];
        for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return (m % 2) ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    END {
        print "size_bytes,tool,runs,median_wall_s,median_mib_per_s,ratio_to_nc,median_cpu_s,peak_rss_sender_kib,peak_rss_receiver_kib"
        for (i = 1; i <= count; i++) { key = order[i]; mw[key] = median(wall, key, n[key]) }
        for (i = 1; i <= count; i++) {
            key = order[i]; split(key, k, SUBSEP);
            mib = k[1] / 1048576 / mw[key];
            ratio = ((k[1] SUBSEP "nc") in mw) ? mw[k[1], "nc"] / mw[key] : 0;
            printf "%s,%s,%d,%.4f,%.2f,%.3f,%.4f,%s,%s\n", k[1], k[2], n[key], mw[key], mib, ratio,
                median(cpu, key, n[key]), srss[key], (key in rrss) ? rrss[key] : "-"
        }
    }' "$1"
}

# The Markdown tables from report.csv.
markdown_tables()
{
    local csv=$1 size tool row
    echo "Throughput in MiB/s from the median time (file size / time), and in brackets its ratio to nc:"
    echo
    printf '| size |'; for tool in "${TOOLS[@]}"; do printf ' %s |' "$(label "$tool")"; done; echo
    printf '|---:|'; for tool in "${TOOLS[@]}"; do printf -- '---:|'; done; echo
    for size in $REPORT_SIZES; do
        printf '| %s |' "$(human_size "$size")"
        for tool in "${TOOLS[@]}"; do
            row=$(awk -F, -v s="$size" -v t="$tool" '$1 == s && $2 == t' "$csv")
            awk -F, '{ printf " %.1f (%.2f) |", $5, $6 }' <<<"$row"
        done
        echo
    done
    echo
    echo "Every figure:"
    echo
    echo "| size | tool | runs | median time (s) | MiB/s | ratio to nc | median CPU (s) | peak RSS sender (KiB) | peak RSS receiver (KiB) |"
    echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
    tail -n +2 "$csv" | while IFS=, read -r size tool runs wall mib ratio cpu srss rrss; do
        echo "| $(human_size "$size") | $(label "$tool") | $runs | $wall | $mib | $ratio | $cpu | $srss | $rrss |"
    done
}

label()
{
    case $1 in
        tugline) echo "tugline → moorage" ;;
        regatta) echo "regatta → moorage" ;;
        probe) echo "limit probe (sendfile → splice)" ;;
        nc) echo "nc -N → nc -l" ;;
        socat) echo "socat → socat" ;;
        cat) echo "cat file > copy" ;;
    esac
}

# The data for the plot: a header line, then per size the throughputs.
plot_data()
{
    local csv=$1 size tool
    printf 'size'; for tool in "${TOOLS[@]}"; do printf '\t"%s"' "$(label "$tool")"; done; echo
    for size in $REPORT_SIZES; do
        printf '%s' "$size"
        for tool in "${TOOLS[@]}"; do
            printf '\t%s' "$(awk -F, -v s="$size" -v t="$tool" '$1 == s && $2 == t { print $5 }' "$csv")"
        done
        echo
    done
}

main()
{
    local out=${1:-$REPORT_ROOT/build/report} size reps rep i tool figures
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    bench_setup socat >/dev/null
    export BENCH_BIN
    bench_export
    echo "size_bytes,tool,rep,wall_s,cpu_s,rss_sender_kib,rss_receiver_kib" >"$out/raw.csv"
    describe_machine >"$BENCH_TMP/machine.md"

    for size in $REPORT_SIZES; do
        reps=$REPORT_REPS
        ((size >= 1073741824)) && reps=$REPORT_LARGE_REPS
        BODY=$BENCH_TMP/body-$size.bin
        bench_random_file "$BODY" "$size"
        export BODY
        echo "## $(human_size "$size"): $reps rounds of ${TOOLS[*]}"
        for ((rep = 1; rep <= reps; rep++)); do
            for ((i = 0; i < ${#TOOLS[@]}; i++)); do
                tool=${TOOLS[$(((i + rep - 1) % ${#TOOLS[@]}))]}
                figures=$(bench_once "$tool")
                read -r wall cpu srss rrss <<<"$figures"
                echo "$size,$tool,$rep,$wall,$cpu,$srss,$rrss" >>"$out/raw.csv"
                printf '  round %d %-8s %10.4f s wall %10.4f s cpu %8s %8s KiB\n' \
                    "$rep" "$tool" "$wall" "$cpu" "$srss" "$rrss"
            done
        done
        rm -f "$BODY"
    done

    summarize "$out/raw.csv" >"$out/report.csv"
    plot_data "$out/report.csv" >"$out/throughput.dat"
    {
        echo "# Transfer benchmark"
        echo
        echo "Loopback, each transfer in a network namespace of its own; time from the start of the"
        echo "sender until both peers are done (moorage: its end line), so it includes the start of"
        echo "the sender process. Runs per size: $REPORT_REPS ($REPORT_LARGE_REPS from 1 GiB), the tools in turn."
        echo
        echo "Machine:"
        echo
        cat "$BENCH_TMP/machine.md"
        echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
        echo
        markdown_tables "$out/report.csv"
    } >"$out/report.md"

    if command -v gnuplot >/dev/null; then
        gnuplot -e "data='$out/throughput.dat'; out='$out/throughput.png'; columns=$((${#TOOLS[@]} + 1))" "$BENCH_SCRIPT_DIR/plot.gp"
        echo "plot: $out/throughput.png"
    else
        echo "no gnuplot (scripts/install-deps.sh report installs it): no plot" >&2
    fi
    echo "report: $out/report.md, $out/report.csv, $out/raw.csv"
}

main "$@"
