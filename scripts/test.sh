#!/usr/bin/env bash
# Installs what is missing, builds the optimised and the sanitizer trees, runs every test
# in both and the link, media, plan, session and shell tests in the thread-sanitizer tree,
# then runs each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# The fuzz targets share one time budget, split evenly (at least 10 s each).
export OVIX_FUZZ_BUDGET="${OVIX_FUZZ_BUDGET:-480}"
status=0
passed=0
failed=0
skipped=0
# What failed, told again at the end where a short log shows it.
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

# run_ctest TREE TIMEOUT: runs one tree's suite and adds its counts to the totals.
run_ctest() {
  local log="build/$1-ctest.log" rc=0
  (cd "build/$1" && ctest --output-on-failure -j "$jobs" --timeout "$2") 2>&1 | tee "$log" || rc=1
  local line total bad skip
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
    # ctest counts a skipped test as passed; its summary lists each as "N - name (Skipped)".
    skip=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
    passed=$((passed + total - bad - skip)); failed=$((failed + bad)); skipped=$((skipped + skip))
  else
    failed=$((failed + 1)); rc=1
    echo "$1: the suite ended without its summary" >>"$summary"
  fi
  # Each failed test's name, the first lines from its first failure, and its other source
  # locations (failures, traces).
  awk -v tree="$1" '
    /Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception|Not Run)/ { print tree ": " $0; intest = 1; seek = 1; out = 0; next }
    /^ *(Start +[0-9]+:|[0-9]+\/[0-9]+ Test +#)|tests passed, [0-9]+ tests failed/ { intest = 0; seek = 0; out = 0 }
    seek && /(Failure|ERROR|Sanitizer)/ { seek = 0; out = 12 }
    out > 0 { print "    " $0; out--; next }
    intest && !seek && /^[^ ]+\.(cpp|h):[0-9]+: / { print "    " $0 }
  ' "$log" >>"$summary" || true
  return $rc
}

scripts/build.sh release
run_ctest release 600 || status=1

scripts/build.sh asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$PWD/cmake/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
run_ctest asan 900 || status=1

# The link, media, plan, session and shell tests again under ThreadSanitizer; system
# libraries that are not built with it are covered by cmake/tsan.supp.
scripts/build.sh tsan
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/cmake/tsan.supp"
run_ctest tsan 900 || status=1

scripts/build.sh fuzz
targets=$(grep -c . build/fuzz/fuzz-targets.txt || true)
per=$(( OVIX_FUZZ_BUDGET / (targets > 0 ? targets : 1) ))
OVIX_FUZZ_SECONDS="${OVIX_FUZZ_SECONDS:-$(( per < 10 ? 10 : per ))}"
while IFS='|' read -r name corpus; do
  [ -n "$name" ] || continue
  work=$(mktemp -d)
  [ -n "$corpus" ] && [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  # The inputs kept for the target seed it too.
  kept="tests/data/fuzz/${name#fuzz_}"
  [ -d "$kept" ] && find "$kept" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$work"/ \;
  echo "fuzz: $name for ${OVIX_FUZZ_SECONDS}s"
  bin=$(find build/fuzz -type f -name "$name" -perm -u+x | head -n 1)
  if ! "$bin" -max_total_time="$OVIX_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build/fuzz/$name-" "$work" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name found a failure:"; tail -n 60 "build/fuzz/$name.log"; status=1
    echo "fuzz: $name found a failure (build/fuzz/$name.log)" >>"$summary"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
  rm -rf "$work"
done < build/fuzz/fuzz-targets.txt

if [ -s "$summary" ]; then
  echo "ci: what failed:"
  head -c 6000 "$summary"
fi
echo "ci: $passed passed, $failed failed, $skipped skipped"
exit $status
