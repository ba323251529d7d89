#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing and
# packaging; with "report", the benchmarks and the report with its plot)
# needs, when any is missing. Needs root for apt-get; otherwise it only says
# what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ libxxhash-dev)
if [[ "${1:-}" == "test" ]]; then
  packages+=(libgtest-dev googletest g++-mingw-w64-x86-64 wine wine64 xvfb xdotool
             netcat-openbsd socat iproute2 util-linux clang libclang-rt-14-dev procps file
             dpkg-dev man-db unzip strace python3 openssh-server openssh-client tmux locales git)
fi
if [[ "${1:-}" == "report" ]]; then
  packages+=(netcat-openbsd socat iproute2 util-linux procps gnuplot-nox strace libc6-dev
             openssh-server openssh-client rsync)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (install them as root)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# The tests start their own sshd in a namespace; installing openssh-server must
# not start a system service listening on the machine's addresses. Debian's
# policy-rc.d hook says no to every service start during the install.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
