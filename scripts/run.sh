#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it.
#   scripts/run.sh             the demo: a test controller on loopback (with the RTSP test server
#                              for its camera), the viewer connected to it
#   scripts/run.sh HOST:PORT   the viewer connected to that controller
#   scripts/run.sh --lan       the viewer's connect window, listing the controllers on the LAN
# OVIX_RUN_XVFB=1 runs the viewer on a private Xvfb, on a free display number, that this
# script starts and stops.
# Only the viewer and the test controller are built (scripts/test.sh builds everything).
# OVIX_RUN_BUILD_DIR=DIR runs the programs of a tree already built there (tests use it):
# nothing is installed or built. OVIX_RUN_RECORD=FILE has the demo controller record there what
# the viewer sends (tests use it too).
# Whatever the script started is stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/run.sh [HOST:PORT | --lan]"
  echo "  no argument  a demo controller on loopback and the viewer connected to it"
  echo "  HOST:PORT    the viewer connected to that controller (dotted quad or localhost)"
  echo "  --lan        the connect window with the controllers found on the LAN"
}

target=
case "${1:-}" in
  "") ;;
  --lan) ;;
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
  *) target=$1 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }

# Said before anything is installed or built.
if [ -z "${OVIX_RUN_XVFB:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "OVIX Viewer needs a graphical desktop: no display is set (DISPLAY or WAYLAND_DISPLAY)." >&2
  echo "On a machine without one, run it under Xvfb: OVIX_RUN_XVFB=1 scripts/run.sh" >&2
  exit 1
fi

tree=${OVIX_RUN_BUILD_DIR:-}
if [ -z "$tree" ]; then
  scripts/install-deps.sh
  # Only the two programs a run starts; scripts/test.sh builds the rest.
  if [ ! -x build/release/src/app/ovix-viewer ] || [ ! -x build/release/tools/test-controller/ovix-test-controller ]; then
    echo "run.sh: building the viewer and the demo controller (the first build takes a few minutes)"
  fi
  scripts/build.sh release ovix-viewer ovix-test-controller
  tree=build/release
fi
viewer=$tree/src/app/ovix-viewer
controller=$tree/tools/test-controller/ovix-test-controller
rtsp_server=tools/rtsp-test-server/rtsp-test-server

work=$(mktemp -d)
mkfifo "$work/tick"
xvfb= xvfb_n= rtsp= ctl= view= state=
# The cleanup runs in the exit trap, where bash once waited without end on a child it had
# reaped already: it waits on no child, and starts no program until every child is stopped.

# Sets state to that of process $1 (R, S, D, Z, ...) while it is a child of this script, and
# empties it otherwise: the shell reaps a child that ended by itself, and its number may then
# belong to another process.
child_state() {
  local stat
  state=
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  stat=${stat##*) }
  set -- $stat
  [ "${2:-}" != "$$" ] || state=$1
}
ours() {
  child_state "$1"
  [ -n "$state" ]
}
# True once child $1 has ended: gone, or a zombie none of whose threads still runs (one whose
# thread the kernel holds still ends). The shell reaps its zombies, or the system does once
# the shell has exited.
ended() {
  local tasks
  child_state "$1"
  [ -n "$state" ] || return 0
  [ "$state" = Z ] || return 1
  tasks=(/proc/"$1"/task/*)
  [ "${#tasks[@]}" -le 1 ]
}

# True when display $1's lock file names this script's Xvfb.
lock_is_ours() {
  local pid=
  { read -r pid <"/tmp/.X$1-lock"; } 2>/dev/null || true
  [ -n "$pid" ] && [ "$pid" = "$xvfb" ]
}

# Stops child $1 (named $2) within about 15 s, whatever it does: SIGTERM, SIGKILL if it has
# not ended 10 s later. A child still ending after that (a thread held in the kernel) is left
# to the system. Returns 1 when it had to be killed.
stop() {
  local i killed=0 tick
  ours "$1" || return 0
  kill "$1" 2>/dev/null
  exec {tick}<>"$work/tick"  # read with a time-out: a pause that starts no program
  for ((i = 0; i < 150; i++)); do
    ended "$1" && break
    if [ "$i" = 100 ]; then
      echo "run.sh: $2 did not stop within 10 s of SIGTERM; killed" >&2
      kill -KILL "$1" 2>/dev/null
      killed=1
    fi
    read -rt 0.1 -u "$tick" 2>/dev/null || true
  done
  exec {tick}<&-
  ended "$1" || echo "run.sh: $2 is still ending; left to the system" >&2
  [ "$killed" = 0 ]
}

# Stops, in reverse order, what this script started, each before the next, so that the viewer
# never sees its display go; Xvfb removes its lock file and socket, and those of a killed Xvfb
# go here.
cleanup() {
  [ -z "$view" ] || stop "$view" "the viewer" || true
  [ -z "$ctl" ] || stop "$ctl" "the demo controller" || true
  [ -z "$rtsp" ] || stop "$rtsp" "the RTSP test server" || true
  if [ -n "$xvfb" ] && ! stop "$xvfb" Xvfb && lock_is_ours "$xvfb_n"; then
    rm -f "/tmp/.X$xvfb_n-lock" "/tmp/.X11-unix/X$xvfb_n"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to $2 seconds for the first line of file $1, while process $3 lives.
first_line() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    if [ -s "$1" ] && [ "$(wc -l <"$1")" -ge 1 ]; then
      head -n 1 "$1"
      return 0
    fi
    kill -0 "$3" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# Starts Xvfb on the first display number whose lock file is free. Xvfb's own lock settles a
# race with another server starting at the same time: the server is ours only when its lock
# file names it, and then it must answer. A display another server holds is skipped; any other
# failure ends the search at once, its reason in xvfb_error.
xvfb_error=
start_xvfb() {
  local n i log=$work/xvfb.log
  for ((n = 10; n < 200; n++)); do
    [ -e "/tmp/.X$n-lock" ] && continue
    # -noreset: a server resets when its last client leaves (a window search, a screenshot)
    # and drops a connection that comes in meanwhile, the viewer's among them.
    # In a process group of its own, so that a Ctrl+C in the terminal leaves it to the
    # cleanup, which stops the viewer first: the viewer never sees its display go.
    set -m
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>"$log" &
    xvfb=$! xvfb_n=$n
    set +m
    for ((i = 0; i < 200; i++)); do
      if ! kill -0 "$xvfb" 2>/dev/null; then
        wait "$xvfb" 2>/dev/null || true
        xvfb=
        if grep -qE 'already active|Cannot establish any listening sockets' "$log"; then
          continue 2
        fi
        xvfb_error=$(grep -vE '^[[:space:]]*(\(EE\))?[[:space:]]*$' "$log" | grep -vE '^\(EE\) (Fatal server error:|Please also check|$)' | head -n 3 | tr '\n' ' ' || true)
        return 1
      fi
      if lock_is_ours "$n" &&
         xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    ours "$xvfb" && kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null || true
    xvfb=
    xvfb_error="it did not answer on :$n within 20 s"
    return 1
  done
  xvfb_error="no free display number"
  return 1
}

if [ -n "${OVIX_RUN_XVFB:-}" ]; then
  if ! start_xvfb; then
    echo "run.sh: Xvfb did not start: ${xvfb_error:-no reason given}" >&2
    exit 1
  fi
  unset WAYLAND_DISPLAY
  echo "run.sh: Xvfb on $DISPLAY (screenshots: xwd -root -display $DISPLAY)"
fi

if [ -z "$target" ] && [ "${1:-}" != --lan ]; then
  # The demo's camera plays from the RTSP test server, on a free loopback port it reports.
  # Without it the demo still runs, its camera page showing no picture.
  camera=()
  # Not the 320x240 a camera reports before its first picture, so that the viewer reports the
  # picture's size and the demo shows it.
  "$rtsp_server" --port 0 --seconds 0 --size 480x360 >"$work/rtsp" 2>"$work/rtsp.log" &
  rtsp=$!
  if line=$(first_line "$work/rtsp" 30 "$rtsp") && [ "${line#READY rtsp://}" != "$line" ]; then
    camera=(--camera "${line#READY }/h264")
  else
    echo "run.sh: the RTSP test server did not start, so the demo's camera shows no picture: $(tail -n 1 "$work/rtsp.log")" >&2
    ours "$rtsp" && kill "$rtsp" 2>/dev/null
    wait "$rtsp" 2>/dev/null || true
    rtsp=
  fi
  # The test controller with the demo screens, on a free loopback port it reports.
  record=()
  [ -n "${OVIX_RUN_RECORD:-}" ] && record=(--record "$OVIX_RUN_RECORD")
  "$controller" --port 0 --demo "${camera[@]}" "${record[@]}" >"$work/controller" &
  ctl=$!
  if ! line=$(first_line "$work/controller" 20 "$ctl"); then
    echo "run.sh: the demo controller did not start" >&2
    exit 1
  fi
  target=${line#listening on }
  echo "run.sh: demo controller on $target"
fi

rc=0
if [ -n "$target" ]; then
  "$viewer" "$target" &
else
  "$viewer" &
fi
view=$!
wait "$view" || rc=$?
view=
exit "$rc"
