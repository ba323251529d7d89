#!/usr/bin/env bash
# Transfers across an SSH tunnel, the way a user reaches a receiver on another
# machine: moorage stays on 127.0.0.1:9000, a real sshd listens on a loopback
# address of its own (127.0.0.2), and the senders talk to the local end of
# `ssh -N -L 127.0.0.1:9001:127.0.0.1:9000`. Checked: a whole tugline and a
# whole regatta transfer; a tugline transfer broken by killing the tunnel's
# ssh in the middle of the body, then completed through a new tunnel by
# sending only the tail.
#
#   ssh_tunnel_test.sh BIN_DIR CONSOLE_CHARSET
#
# Needs root: everything runs in a network namespace of its own (the sshd on
# 127.0.0.2:22, the tunnel on 127.0.0.1:9001, the receiver on 9000 meet no
# other test) and a mount namespace of its own, where a tmpfs on /run holds
# the directory that sshd insists on for privilege separation (/run/sshd).
# Keys, configurations (support/sshd_setup.sh, which the SSH benchmark uses
# too) and files live in one temporary folder; the user's ~/.ssh, the
# system's ssh configuration and any system sshd are not used.
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  # Outside CI a machine without root or without OpenSSH skips; CI must run it.
  skip() {
    if [[ -n ${CI:-} ]]; then
      echo "FAIL (CI must run this test): $*" >&2
      exit 1
    fi
    echo "skipped: $*" >&2
    exit 77
  }
  [[ $(id -u) -eq 0 ]] ||
    skip "needs root, for the network and mount namespaces in which its sshd runs"
  for tool in /usr/sbin/sshd ssh ssh-keygen unshare ip tc iconv cmp; do
    command -v "$tool" >/dev/null ||
      skip "$tool is missing (scripts/install-deps.sh test installs it)"
  done
  work=$(mktemp -d /tmp/ssh-tunnel-test.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  rc=0
  unshare --net --mount --propagation private bash "$0" --inside "$work" "$@" || rc=$?
  exit "$rc"
fi

work=$2
bin=$(realpath "$3")
charset=$4
support=$(dirname "$(realpath "$0")")/support
export LC_ALL=C

# Every process started here, by pid; all are ended by that pid at the end,
# the last started first. sshd is ended once the sessions it forked have seen
# their tunnels close and ended.
pids=()
sshd_pid=""
end_all() {
  local i j pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    if [[ $pid == "$sshd_pid" ]]; then
      for ((j = 0; j < 100; j++)); do
        [[ -z $(cat "/proc/$pid/task/$pid/children" 2>/dev/null) ]] && break
        sleep 0.05
      done
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap end_all EXIT

fail() {
  local log
  echo "FAIL: $*" >&2
  for log in "$work"/*.log "$work"/*/*.out "$work"/*/*.err; do
    [[ -s $log ]] || continue
    echo "--- $log" >&2
    iconv -f "$charset" -t UTF-8 "$log" 2>/dev/null | tail -n 20 >&2 || tail -n 20 "$log" >&2
  done
  exit 1
}

# A console text as the programs print it.
text() {
  printf '%s' "$1" | iconv -f UTF-8 -t "$charset"
}

# How many lines of FILE hold the console text TEXT.
lines_with() {
  grep -cF -- "$(text "$2")" "$1" || true
}

# Waits, up to 60 s in 1200 bounded steps, until COMMAND succeeds.
wait_until() {
  local what=$1 i
  shift
  for ((i = 0; i < 1200; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "waited in vain for $what"
}

# Something listens on HEXADDR:HEXPORT (as /proc/net/tcp writes them).
listening() {
  grep -q " $1 00000000:0000 0A " /proc/net/tcp
}

running() {
  [[ -e /proc/$1 ]] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null
}

# Waits until the process PID has ended by itself and sets rc to its exit
# code.
await_exit() {
  wait_until "process $1 ($2) to end" eval "! running $1"
  rc=0
  wait "$1" || rc=$?
}

size_of() {
  stat -c %s "$1" 2>/dev/null || echo 0
}

ip link set lo up
# Packets no larger than on a real network, so that the rate limit of the
# broken transfer below shapes them.
ip link set lo mtu 1500
bash "$support/sshd_setup.sh" run-dir

recv=$work/recv
send=$work/send
mkdir -m 700 "$recv" "$send"
bash "$support/sshd_setup.sh" config "$work" --sshd "LogLevel VERBOSE"

(cd "$recv" && exec "$bin/moorage") >"$recv/moorage.out" 2>"$recv/moorage.err" </dev/null &
moorage_pid=$!
pids+=("$moorage_pid")
wait_until "moorage to listen on 127.0.0.1:9000" listening 0100007F:2328

/usr/sbin/sshd -D -e -f "$work/sshd_config" </dev/null >"$work/sshd.log" 2>&1 &
sshd_pid=$!
pids+=("$sshd_pid")
wait_until "sshd to listen on 127.0.0.2:22" listening 0200007F:0016

tunnel_count=0
# Starts `ssh -N -L 127.0.0.1:9001:127.0.0.1:9000` (pid in tunnel_pid) and
# waits until its local end listens.
start_tunnel() {
  tunnel_count=$((tunnel_count + 1))
  ssh -F "$work/ssh_config" -N -L 127.0.0.1:9001:127.0.0.1:9000 receiver-host \
    </dev/null >"$work/tunnel$tunnel_count.log" 2>&1 &
  tunnel_pid=$!
  pids+=("$tunnel_pid")
  wait_until "the tunnel to listen on 127.0.0.1:9001" eval \
    "running $tunnel_pid || fail 'ssh ended'; listening 0100007F:2329"
}

# Starts SENDER with the answers for FILE at the tunnel's end; pid in sender_pid.
start_sender() {
  local sender=$1 file=$2
  echo "127.0.0.1 9001 $file" >"$send/$sender-$file.in"
  (cd "$send" && exec "$bin/$sender") <"$send/$sender-$file.in" >"$send/$sender-$file.out" \
    2>"$send/$sender-$file.err" &
  sender_pid=$!
  pids+=("$sender_pid")
}

# Runs SENDER for FILE to its end: exit 0 and the completion line for BYTES.
send_whole() {
  local sender=$1 file=$2 bytes=$3 done_text
  start_sender "$sender" "$file"
  await_exit "$sender_pid" "$sender $file"
  [[ $rc -eq 0 ]] || fail "$sender $file ended with $rc"
  done_text="파일 전송 완료!: $bytes 바이트"
  [[ $(lines_with "$send/$sender-$file.out" "$done_text") -eq 1 ]] ||
    fail "$sender printed no \"$done_text\""
}

# Waits until moorage has ended COUNT connections.
wait_connections() {
  wait_until "moorage's end line number $1" eval \
    "(( \$(lines_with '$recv/moorage.out' '파일 받기 종료: IP 주소=127.0.0.1') >= $1 ))"
}

successes() {
  lines_with "$recv/moorage.out" "파일을 모두 다운로드 하였음!"
}

head -c $((3 * 1048576 + 123)) /dev/urandom >"$send/whole.bin"
head -c $((2 * 1048576 + 77)) /dev/urandom >"$send/timed.bin"
total=$((32 * 1048576 + 555))
head -c "$total" /dev/urandom >"$send/big.bin"

start_tunnel

# Whole transfers through the tunnel, byte-identical.
send_whole tugline whole.bin $((3 * 1048576 + 123))
wait_connections 1
cmp "$send/whole.bin" "$recv/whole.bin" || fail "whole.bin arrived changed"
send_whole regatta timed.bin $((2 * 1048576 + 77))
wait_connections 2
cmp "$send/timed.bin" "$recv/timed.bin" || fail "timed.bin arrived changed"
[[ $(successes) -eq 2 ]] || fail "moorage did not report both transfers as complete"

# The broken transfer. The loopback is slowed to 100 Mbit/s, so that the 32
# MiB body takes seconds and the sender can be stopped early in it; stopped,
# it cannot finish while the tunnel is killed.
tc qdisc add dev lo root tbf rate 100mbit burst 64kb latency 200ms
start_sender tugline big.bin
wait_until "the first MiB of big.bin to be stored" eval \
  "(( \$(size_of '$recv/big.bin') >= 1048576 )) || { running $sender_pid || fail 'tugline ended'; false; }"
kill -STOP "$sender_pid"
held_before_kill=$(size_of "$recv/big.bin")
((held_before_kill < total)) || fail "the body was complete before the tunnel was killed"
kill -KILL "$tunnel_pid"
wait "$tunnel_pid" 2>/dev/null || true
wait_connections 3
[[ $(lines_with "$recv/moorage.out" "파일이 전송 실패됨(중간 페킷 누락)") -eq 1 ]] ||
  fail "moorage did not report the broken transfer as failed"
kill -CONT "$sender_pid"
await_exit "$sender_pid" "tugline big.bin, broken"
[[ $rc -eq 2 ]] || fail "the broken tugline ended with $rc, not 2"
grep -qF '[send()]' "$send/tugline-big.bin.out" || fail "the broken tugline did not report send()"
[[ $(lines_with "$send/tugline-big.bin.out" "파일 전송 완료!") -eq 0 ]] ||
  fail "the broken tugline reported completion"
held=$(size_of "$recv/big.bin")
((held >= held_before_kill && held < total)) ||
  fail "after the break moorage holds $held bytes of $total (before the kill: $held_before_kill)"
cmp -n "$held" "$send/big.bin" "$recv/big.bin" ||
  fail "after the break the stored file is no beginning of the source"
tc qdisc del dev lo root

# A new tunnel, and tugline again: it sends only the tail.
start_tunnel
send_whole tugline big.bin $((total - held))
wait_connections 4
[[ $(lines_with "$recv/moorage.out" "-> 받을 데이터 크기: $((total - held))") -eq 1 ]] ||
  fail "moorage was not announced the tail of $((total - held)) bytes"
cmp "$send/big.bin" "$recv/big.bin" || fail "big.bin differs after the resume"
[[ $(successes) -eq 3 ]] || fail "moorage did not report the resumed transfer as complete"
echo "ok: whole transfers and a resume after a broken tunnel ($held of $total bytes held, tail $((total - held)))"
