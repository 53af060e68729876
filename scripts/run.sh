#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
if [ ! -x build/release/src/app/ovix-viewer ]; then
  echo "OVIX Viewer: the desktop application is not built yet; the libraries and tests are (scripts/test.sh runs them)."
  exit 0
fi
exec build/release/src/app/ovix-viewer "$@"
