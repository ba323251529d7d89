#!/usr/bin/env bash
# bench/ssh.sh: tugline -> moorage through an SSH tunnel against rsync --append
# over SSH and scp, and the tunnel's cost against a direct loopback transfer.
#
# Run as root: bench/ssh.sh   (settings: see bench/lib.sh, and
# BENCH_SSH_CIPHER, the one cipher every SSH connection of the run uses,
# chacha20-poly1305@openssh.com, OpenSSH's default)
#
# Each run has a network namespace of its own with its own sshd on 127.0.0.2:22
# (host and user key made for this run of the script, no system ssh
# configuration, no ~/.ssh; a private /run for sshd's privilege separation
# directory), started and ended outside the clock. The server's and the
# clients' configurations allow BENCH_SSH_CIPHER only. One file of BENCH_SIZE
# random bytes:
#   A: tunnel: ssh -N -L 127.0.0.1:9001:127.0.0.1:9000 started, its local end
#      listening, then tugline (answers "127.0.0.1 9001 FILE") -> moorage on
#      127.0.0.1:9000; the clock runs from the start of ssh to moorage's end
#      line, the CPU is that of tugline, ssh, sshd (with its sessions) and
#      moorage
#   B: rsync --append -e ssh FILE receiver-host:DIR/ (the clock runs until
#      rsync ends; CPU of rsync with its ssh, and of sshd with the remote rsync)
#   C: scp FILE receiver-host:DIR/ (OpenSSH 9's scp, over the SFTP protocol)
#   D: direct: tugline -> moorage over loopback, no SSH (as in bench/tugline.sh)
# Then the resume: the receiving side holds all but the last 1 MiB of the file;
#   A: tunnel and tugline, which sends the last 1 MiB
#   B: rsync --append, which sends the last 1 MiB
#   C: scp, which cannot resume and sends the whole file again
# One warm-up round, then BENCH_PAIRS rounds of A, B, C (, D) in turn; ratios
# of A to each; on all cores, then pinned to two (taskset -c 0,1).

BENCH_SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tugline.sh
source "$BENCH_SCRIPT_DIR/tugline.sh"

BENCH_SSH_CIPHER=${BENCH_SSH_CIPHER:-chacha20-poly1305@openssh.com}
# sshd on 127.0.0.2:22, and the tunnel's local end on 127.0.0.1:9001.
SSHD_LISTEN_PATTERN=" 0200007F:0016 00000000:0000 0A "
TUNNEL_LISTEN_PATTERN=" 0100007F:2329 00000000:0000 0A "

# The keys and configurations, in BENCH_TMP/ssh.
ssh_configure()
{
    local dir=$BENCH_TMP/ssh user
    user=$(id -un)
    mkdir -m 700 "$dir"
    ssh-keygen -q -t ed25519 -N '' -C bench-host -f "$dir/host_key"
    ssh-keygen -q -t ed25519 -N '' -C bench-user -f "$dir/user_key"
    cp "$dir/user_key.pub" "$dir/authorized_keys"
    echo "127.0.0.2 $(cat "$dir/host_key.pub")" >"$dir/known_hosts"
    # StrictModes would refuse keys below /tmp, which everyone may write to.
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.2:22
HostKey $dir/host_key
PidFile none
UsePAM no
StrictModes no
AuthorizedKeysFile $dir/authorized_keys
AuthenticationMethods publickey
PermitRootLogin prohibit-password
AllowUsers $user
Ciphers $BENCH_SSH_CIPHER
Subsystem sftp /usr/lib/openssh/sftp-server
PermitTTY no
X11Forwarding no
LogLevel ERROR
EOF
    cat >"$dir/ssh_config" <<EOF
Host receiver-host
  HostName 127.0.0.2
  Port 22
  User $user
  Ciphers $BENCH_SSH_CIPHER
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ExitOnForwardFailure yes
EOF
    SSH_CONFIG=$dir/ssh_config
    SSHD_CONFIG=$dir/sshd_config
    export SSH_CONFIG SSHD_CONFIG
}

# Ends, by their pids, the receivers and the ssh processes that a failed run
# leaves behind.
ssh_end_all()
{
    local pid
    for pid in ${SSH_PIDS:-}; do kill -TERM "$pid" 2>/dev/null || true; done
    bench_end_receivers
}

# Starts a measured peer NAME that runs until it is stopped, keeps its pid
# for ssh_stop and ssh_end_all, and waits until it listens as PATTERN says:
# ssh_start NAME PATTERN COMMAND...
ssh_start()
{
    local name=$1 pattern=$2
    shift 2
    bench_peer "$name" "$run" "$@" </dev/null >"$run/$name.out"
    eval "SSH_SHELL_${name//-/_}=$BENCH_PEER"
    SSH_PIDS="${SSH_PIDS:-} $(bench_program "$BENCH_PEER")"
    trap ssh_end_all EXIT
    bench_wait_listen "$pattern"
}

# Ends the peer NAME by its pid, once the processes it started have ended (an
# sshd's sessions end with their connections), and waits for its figures.
ssh_stop()
{
    local shell pid deadline=$((${EPOCHREALTIME/./} + 10000000))
    shell=$(eval echo "\$SSH_SHELL_${1//-/_}")
    pid=$(bench_child "$(bench_child "$shell")")
    while [[ -n $(cat "/proc/$pid/task/$pid/children" 2>/dev/null) ]]; do
        ((${EPOCHREALTIME/./} < deadline)) || bench_fail "$1 still has children"
    done
    kill -TERM "$pid"
    wait "$shell" || true
}

# sshd for this run, as the peer NAME (moorage-sshd beside moorage, receiver
# when it is the whole receiving side).
ssh_start_server()
{
    ssh_start "$1" "$SSHD_LISTEN_PATTERN" /usr/sbin/sshd -D -e -f "$SSHD_CONFIG"
}

# A and its resume: the tunnel started within the clock, tugline through it.
run_tunnel_into()
{
    local held=$1 start
    answers_tunnel "$BODY" "$run/answers"
    ssh_start_server moorage-sshd
    bench_start_moorage "$run/store"
    trap ssh_end_all EXIT
    start=$(bench_now)
    ssh_start sender-ssh "$TUNNEL_LISTEN_PATTERN" \
        ssh -F "$SSH_CONFIG" -N -L 127.0.0.1:9001:127.0.0.1:9000 receiver-host
    BENCH_WALL=$(($(bench_now) - start))
    bench_send sender "$run/answers" "$run/tugline.out" "$BENCH_BIN/tugline"
    ssh_stop sender-ssh
    ssh_stop moorage-sshd
    bench_finish
}

answers_tunnel()
{
    echo "127.0.0.1 9001 $1" >"$2"
}

# B and C: a client over SSH, timed until it ends: run_client COMMAND...
run_client()
{
    local start
    ssh_start_server receiver
    start=$(bench_now)
    bench_peer sender "$run" "$@" </dev/null >"$run/client.out"
    wait "$BENCH_PEER" || bench_fail "$1 failed: $(cat "$run/sender.err")"
    BENCH_WALL=$(($(bench_now) - start))
    ssh_stop receiver
    bench_finish
}

rsync_to_store()
{
    run_client rsync --append -e "ssh -F $SSH_CONFIG" "$BODY" "receiver-host:$run/store/"
}

scp_to_store()
{
    run_client scp -q -F "$SSH_CONFIG" "$BODY" "receiver-host:$run/store/"
}

prepare_store()
{
    mkdir "$1/store"
}

# The receiving side holds all but the last TAIL_BYTES of the file.
prepare_held()
{
    mkdir "$1/store"
    head -c $(($(stat -c %s "$BODY") - TAIL_BYTES)) "$BODY" >"$1/store/$(basename "$BODY")"
}

prepare_tunnel() { prepare_store "$1"; }
run_tunnel() { run=$1; run_tunnel_into 0; }
check_tunnel() { check_tugline "$@"; }

prepare_rsync() { prepare_store "$1"; }
run_rsync() { run=$1; rsync_to_store; }
check_rsync() { bench_same "$BODY" "$1/store/$(basename "$BODY")"; }

prepare_scp() { prepare_store "$1"; }
run_scp() { run=$1; scp_to_store; }
check_scp() { check_rsync "$@"; }

prepare_tunnel_resume() { prepare_held "$1"; }
run_tunnel_resume() { run=$1; run_tunnel_into "$TAIL_BYTES"; }
check_tunnel_resume()
{
    bench_moorage_succeeded "$1"
    sent_all "$1/tugline.out" "$TAIL_BYTES"
    bench_same "$BODY" "$1/store/$(basename "$BODY")"
}

prepare_rsync_resume() { prepare_held "$1"; }
run_rsync_resume() { run=$1; rsync_to_store; }
check_rsync_resume() { check_rsync "$@"; }

prepare_scp_again() { prepare_held "$1"; }
run_scp_again() { run=$1; scp_to_store; }
check_scp_again() { check_rsync "$@"; }

# D, the direct transfer, is tugline.sh's run_tugline.
run_direct() { run_tugline "$@"; }
check_direct() { check_tugline "$@"; }

ssh_main()
{
    [[ $(id -u) -eq 0 ]] || bench_fail "run as root (namespaces of its own for sshd)"
    # The whole benchmark in a mount namespace of its own, where a tmpfs on
    # /run holds the privilege separation directory sshd insists on.
    if [[ ${BENCH_SSH_MOUNTS:-} != private ]]; then
        BENCH_SSH_MOUNTS=private exec unshare --mount --propagation private bash "$0" "$@"
    fi
    mount -t tmpfs -o mode=755 tmpfs /run
    mkdir -m 755 /run/sshd
    bench_setup ssh ssh-keygen /usr/sbin/sshd rsync scp
    make_files
    ssh_configure
    export BENCH_SSH_CIPHER SSHD_LISTEN_PATTERN TUNNEL_LISTEN_PATTERN
    bench_export
    echo "# cipher of every SSH connection: $BENCH_SSH_CIPHER; $(ssh -V 2>&1); $(rsync --version | head -n1)"
    echo "# load: $(uptime)"

    echo "# A: ssh -N -L 127.0.0.1:9001:127.0.0.1:9000 started, then tugline (127.0.0.1 9001) -> moorage"
    echo "# B: rsync --append -e ssh $BODY receiver-host:DIR/"
    echo "# C: scp $BODY receiver-host:DIR/"
    echo "# D: tugline (127.0.0.1 9000) -> moorage, no SSH"
    bench_rounds "whole file" tunnel rsync scp direct

    echo
    echo "# resume: the receiving side holds all but the last $TAIL_BYTES bytes"
    echo "# A: tunnel and tugline (sends the last $TAIL_BYTES bytes)"
    echo "# B: rsync --append (sends the last $TAIL_BYTES bytes)"
    echo "# C: scp (sends the whole file again)"
    bench_rounds "resume" tunnel_resume rsync_resume scp_again
    echo "# load at the end: $(uptime)"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then ssh_main "$@"; fi
