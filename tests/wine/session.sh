#!/usr/bin/env bash
# What the tests of the Windows build need around them, as a test fixture:
#   session.sh start STATE_DIR  starts Xvfb on a free display (for the real
#                               message boxes), a network namespace of the
#                               session's own (held by a process whose pid is
#                               in STATE_DIR/netns.pid), and in it a wineserver
#                               for the wine prefix STATE_DIR/prefix
#   session.sh stop STATE_DIR   ends that wineserver, the namespace's process
#                               and that Xvfb, each by its pid, and removes
#                               wine's server directory
# Wine's sockets live in the wineserver's network namespace: the tests enter
# the session's, so they never meet the host's 127.0.0.1:9000. Without root
# the namespace belongs to a user namespace of the session's own.
# Outside CI, start exits 77 (skipped) when a tool is missing or no namespace
# can be made.
set -euo pipefail
command=$1
state=$2
export WINEPREFIX=$state/prefix WINEDEBUG=-all
# No wine-mono or wine-gecko install dialogs: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine makes its server directory (wine-XXXXXX) in TMPDIR: here, in the state
# directory, so that stop removes it.
export TMPDIR=$state/tmp

skip() {
  echo "$*" >&2
  [[ -n ${CI:-} ]] && exit 1
  exit 77
}

# Ends the process whose pid the file holds, if it is still the named program.
stop_pid() {
  local file=$1 comm=$2 pid
  [[ -s $file ]] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$comm" ]] || return 0
  kill "$pid"
  for _ in $(seq 50); do [[ -e /proc/$pid ]] || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

# Runs a command in the session's network namespace (and user namespace).
in_network() {
  local pid
  pid=$(cat "$state/netns.pid")
  if [[ $(id -u) -eq 0 ]]; then
    nsenter --target "$pid" --net -- "$@"
  else
    nsenter --target "$pid" --user --net --preserve-credentials -- "$@"
  fi
}

stop_wine() {
  [[ -d $WINEPREFIX && -s $state/netns.pid ]] || return 0
  in_network wineserver -k 2>/dev/null || true
  in_network wineserver -w 2>/dev/null || true
}

stop_all() {
  stop_wine
  stop_pid "$state/netns.pid" sleep
  stop_pid "$state/xvfb.pid" Xvfb
  rm -f "$state/display"
  rm -rf "$TMPDIR"
}

case $command in
start)
  for tool in wine wineserver wineboot Xvfb xdotool unshare nsenter ip; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  mkdir -p "$state"
  # Leftovers of an interrupted run.
  stop_all
  mkdir -p "$TMPDIR"
  # The namespace, held by a process that does nothing else.
  flags=(--net)
  [[ $(id -u) -eq 0 ]] || flags=(--user --map-root-user --net)
  unshare "${flags[@]}" sh -c 'ip link set lo up && exec sleep 86400' \
    </dev/null >"$state/netns.log" 2>&1 &
  echo $! >"$state/netns.pid"
  for _ in $(seq 100); do
    [[ $(cat "/proc/$(cat "$state/netns.pid")/comm" 2>/dev/null) == sleep ]] && break
    sleep 0.05
  done
  if [[ $(cat "/proc/$(cat "$state/netns.pid")/comm" 2>/dev/null) != sleep ]]; then
    cat "$state/netns.log" >&2
    stop_all
    skip "no network namespace for wine (needs root or user namespaces)"
  fi
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients. It stays in the host's namespace: the programs reach it through
  # its socket in /tmp/.X11-unix.
  rm -f "$state/display.fd"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display.fd" \
    </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [[ -s $state/display.fd ]] && break; sleep 0.1; done
  if [[ ! -s $state/display.fd ]]; then
    echo "Xvfb did not start:" >&2
    cat "$state/xvfb.log" >&2
    stop_all
    exit 1
  fi
  echo ":$(tr -dc 0-9 <"$state/display.fd")" >"$state/display"
  # The wine desktop process that draws every window is started by the first
  # program that needs it, with that program's display: wineboot's here.
  DISPLAY=$(cat "$state/display")
  export DISPLAY
  # A wineserver that stays makes every later start of a program quick.
  mkdir -p "$WINEPREFIX"
  in_network wineserver -p </dev/null >"$state/wineboot.log" 2>&1
  in_network wineboot -i >>"$state/wineboot.log" 2>&1
  echo "display $(cat "$state/display"), wine prefix $WINEPREFIX, network namespace of pid $(cat "$state/netns.pid")"
  ;;
stop)
  stop_all
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
