#!/usr/bin/env bash
# load.sh [-n N] COMMAND...: runs COMMAND with N busy processes beside it (default one per
# core), as a busy machine would, and stops them when COMMAND ends. Exits with its status.
set -uo pipefail
n=$(nproc)
if [ "${1:-}" = -n ]; then n=$2; shift 2; fi
[ $# -gt 0 ] || { echo "usage: $0 [-n N] COMMAND..." >&2; exit 2; }
pids=()
trap 'kill "${pids[@]}" 2>/dev/null' EXIT
for _ in $(seq "$n"); do
  (while :; do :; done) &
  pids+=($!)
done
"$@"
