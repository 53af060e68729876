# Sourced by install-deps.sh (and its test): whether dpkg counts a package as installed.

# True when a status line as dpkg-query's ${Status} prints it ("want error state") stands for a
# package that is unpacked and configured. A trigger still pending or awaited leaves it usable
# (dpkg lets it satisfy dependencies), and the wanted state (hold, a removal asked for) is only a
# wish; a reinstall-required error or a state short of configured is not installed.
dpkg_status_installed() {
  local want error state rest
  read -r want error state rest <<<"$1" || true
  [ -n "$want" ] && [ "$error" = ok ] && [ -z "$rest" ] || return 1
  case "$state" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
  esac
  return 1
}

# True when package $1 is installed for some architecture.
package_installed() {
  local line
  while IFS= read -r line; do
    dpkg_status_installed "$line" && return 0
  done < <(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null || true)
  return 1
}
