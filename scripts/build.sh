#!/usr/bin/env bash
# build.sh [release|asan|tsan|fuzz] [TARGET...]: configures and builds one build tree under
# build/: everything, or only the targets named (and what they need). The GCC trees fail on a
# warning in the project's own code.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
targets=("${@:2}")
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DOVIX_WERROR=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DOVIX_SANITIZE=ON -DOVIX_BENCH=OFF -DOVIX_WERROR=ON) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIX_TSAN=ON -DOVIX_BENCH=OFF -DOVIX_WERROR=ON) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=Debug -DOVIX_FUZZ=ON -DOVIX_BENCH=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz] [TARGET...]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${args[@]}" >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "build/$kind" --target "${targets[@]}"
elif [ "$kind" = fuzz ]; then
  fuzzers=$(cut -d'|' -f1 "build/fuzz/fuzz-targets.txt")
  if [ -n "$fuzzers" ]; then
    cmake --build build/fuzz --target $fuzzers
  fi
else
  cmake --build "build/$kind"
fi
