#!/usr/bin/env bash
# What the tests of the Windows build need around them, as a test fixture:
#   session.sh start STATE_DIR  starts Xvfb on a free display (for the real
#                               message boxes), writes its pid and display to
#                               STATE_DIR, makes the wine prefix STATE_DIR/prefix
#                               and keeps its wineserver running for the tests
#   session.sh stop STATE_DIR   ends that Xvfb by its pid and that wineserver
# Outside CI, start exits 77 (skipped) when wine or Xvfb is not installed.
set -euo pipefail
command=$1
state=$2
export WINEPREFIX=$state/prefix WINEDEBUG=-all
# No wine-mono or wine-gecko install dialogs: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Ends the Xvfb whose pid the state holds, if that process is still our Xvfb.
stop_display() {
  local pid
  [[ -s $state/xvfb.pid ]] || return 0
  pid=$(cat "$state/xvfb.pid")
  rm -f "$state/xvfb.pid" "$state/display"
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == Xvfb ]] || return 0
  kill "$pid"
  for _ in $(seq 50); do [[ -e /proc/$pid ]] || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
}

stop_wine() {
  [[ -d $WINEPREFIX ]] || return 0
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

case $command in
start)
  for tool in wine wineserver wineboot Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is not installed" >&2
      [[ -n ${CI:-} ]] && exit 1
      exit 77
    fi
  done
  mkdir -p "$state"
  # Leftovers of an interrupted run.
  stop_display
  stop_wine
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients.
  rm -f "$state/display.fd"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$state/display.fd" \
    </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [[ -s $state/display.fd ]] && break; sleep 0.1; done
  if [[ ! -s $state/display.fd ]]; then
    echo "Xvfb did not start:" >&2
    cat "$state/xvfb.log" >&2
    stop_display
    exit 1
  fi
  echo ":$(tr -dc 0-9 <"$state/display.fd")" >"$state/display"
  # The wine desktop process that draws every window is started by the first
  # program that needs it, with that program's display: wineboot's here.
  DISPLAY=$(cat "$state/display")
  export DISPLAY
  # A wineserver that stays makes every later start of a program quick; it
  # runs in this (the host's) network namespace, where wine's sockets live.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >"$state/wineboot.log" 2>&1
  wineboot -i >>"$state/wineboot.log" 2>&1
  echo "display $(cat "$state/display"), wine prefix $WINEPREFIX"
  ;;
stop)
  stop_display
  stop_wine
  ;;
*)
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
  ;;
esac
