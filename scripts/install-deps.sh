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
# so a call refused for a lock is tried again. Both calls and dpkg's lock share one deadline,
# OVIX_APT_LOCK_WAIT seconds from here (300 unless set); apt's refusal is shown once, not at
# every try.
lock_wait="${OVIX_APT_LOCK_WAIT:-300}"
case "$lock_wait" in
  ''|*[!0-9]*) echo "install-deps: OVIX_APT_LOCK_WAIT must be a number of seconds" >&2; exit 2 ;;
esac
lock_until=$((SECONDS + lock_wait))
apt_get() {
  local err rc left waiting=0
  err=$(mktemp)
  while :; do
    rc=0
    left=$((lock_until - SECONDS))
    [ $left -ge 0 ] || left=0
    apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$err" || rc=$?
    if [ $rc -ne 0 ] && grep -q 'Could not get lock' "$err"; then
      if [ $SECONDS -ge $lock_until ]; then
        [ $waiting -eq 1 ] || cat "$err" >&2
        echo "install-deps: apt is still busy with another run after ${lock_wait} s, giving up" >&2
        rm -f "$err"
        return $rc
      fi
      if [ $waiting -eq 0 ]; then
        cat "$err" >&2
        echo "install-deps: apt is busy with another run, waiting" >&2
        waiting=1
      fi
      sleep 2
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return $rc
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
