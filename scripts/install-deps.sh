#!/usr/bin/env bash
# Installs, with apt, the Debian 12 packages listed in scripts/deps/*.txt that are missing.
# Idempotent: a second run installs nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/dpkg-state.sh"

wanted=$(cat "$here"/deps/*.txt | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $wanted; do
  if ! package_installed "$p"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: run as root (or with sudo) to install them" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt run (an unattended upgrade, a second terminal) may hold apt's locks: wait for it.
# DPkg::Lock::Timeout covers dpkg's own lock only; apt's lists and archives locks refuse at once,
# so a call refused for a lock is tried again, for 5 minutes in all.
apt_get() {
  local until=$((SECONDS + 300)) err rc
  err=$(mktemp)
  while :; do
    rc=0
    apt-get -o DPkg::Lock::Timeout=300 "$@" 2>"$err" || rc=$?
    cat "$err" >&2
    if [ $rc -ne 0 ] && grep -q 'Could not get lock' "$err" && [ $SECONDS -lt $until ]; then
      echo "install-deps: apt is busy with another run, waiting" >&2
      sleep 2
      continue
    fi
    rm -f "$err"
    return $rc
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
