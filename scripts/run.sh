#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it.
#   scripts/run.sh             the demo: a test controller on loopback, the viewer connected to it
#   scripts/run.sh HOST:PORT   the viewer connected to that controller
#   scripts/run.sh --lan       the viewer's connect window, listing the controllers on the LAN
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${OVIX_RUN_XVFB:-}" ]; then
  echo "OVIX Viewer needs a graphical desktop: no display is set (DISPLAY or WAYLAND_DISPLAY)." >&2
  echo "On a machine without one, run it under Xvfb: OVIX_RUN_XVFB=1 scripts/run.sh" >&2
  exit 1
fi
viewer=build/release/src/app/ovix-viewer
controller=build/release/tools/test-controller/ovix-test-controller

# Under OVIX_RUN_XVFB the viewer runs on a private X server (screenshots with xwd).
if [ -n "${OVIX_RUN_XVFB:-}" ] && [ -z "${DISPLAY:-}" ]; then
  Xvfb :71 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:71
  sleep 0.5
fi

case "${1:-}" in
  --lan)
    exec "$viewer" ;;
  "")
    port=2198
    # The test controller on loopback with a small demo screen; the viewer connects to it.
    "$controller" --port "$port" --demo &
    ctl=$!
    trap 'kill $ctl 2>/dev/null || true; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
    sleep 0.3
    "$viewer" "127.0.0.1:$port" ;;
  *)
    exec "$viewer" "$1" ;;
esac
