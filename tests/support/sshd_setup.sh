#!/usr/bin/env bash
# The sshd that the SSH tunnel test and the SSH benchmark start for
# themselves: keys and configurations made for the run, no system ssh
# configuration, no ~/.ssh, sshd on 127.0.0.2:22 reached as "receiver-host".
#
#   sshd_setup.sh config DIR [--sshd LINE]... [--ssh LINE]...
#       Makes in DIR (which must exist, the caller's alone) host_key,
#       user_key, authorized_keys, known_hosts, sshd_config and ssh_config.
#       Each --sshd LINE goes into sshd_config, each --ssh LINE into the
#       client's host entry, before the common lines: sshd and ssh keep the
#       first value they read, so a caller's line wins.
#   sshd_setup.sh run-dir
#       Mounts a tmpfs on /run with the directory that sshd insists on for
#       privilege separation (/run/sshd). Only inside a mount namespace of the
#       caller's own whose mounts do not propagate back (unshare --mount
#       --propagation private).
set -euo pipefail

config() {
  local dir=$1 user
  shift
  local server=() client=()
  while (($#)); do
    case $1 in
      --sshd) server+=("$2") ;;
      --ssh) client+=("  $2") ;;
      *) echo "sshd_setup.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
  done
  ssh-keygen -q -t ed25519 -N '' -C test-host -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -C test-user -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  echo "127.0.0.2 $(cat "$dir/host_key.pub")" >"$dir/known_hosts"
  user=$(id -un)
  # StrictModes would refuse the keys for lying below /tmp, which everyone may
  # write to; the folder itself is the caller's alone. Forwarding reaches the
  # receiver's port and nothing else.
  {
    ((${#server[@]} == 0)) || printf '%s\n' "${server[@]}"
    cat <<EOF
ListenAddress 127.0.0.2:22
HostKey $dir/host_key
PidFile none
UsePAM no
StrictModes no
AuthorizedKeysFile $dir/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
AllowTcpForwarding local
PermitOpen 127.0.0.1:9000
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
EOF
  } >"$dir/sshd_config"
  {
    echo "Host receiver-host"
    ((${#client[@]} == 0)) || printf '%s\n' "${client[@]}"
    cat <<EOF
  HostName 127.0.0.2
  Port 22
  User $user
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ExitOnForwardFailure yes
EOF
  } >"$dir/ssh_config"
}

run_dir() {
  mount -t tmpfs -o mode=755 tmpfs /run
  mkdir -m 755 /run/sshd
}

case ${1:-} in
  config) shift; config "$@" ;;
  run-dir) run_dir ;;
  *) echo "usage: sshd_setup.sh config DIR [--sshd LINE]... [--ssh LINE]... | sshd_setup.sh run-dir" >&2; exit 2 ;;
esac
