#!/usr/bin/env bash
# build.sh [release|asan|tsan|fuzz]: configures and builds one build tree under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DOVIX_SANITIZE=ON -DOVIX_BENCH=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIX_TSAN=ON -DOVIX_BENCH=OFF) ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=Debug -DOVIX_FUZZ=ON -DOVIX_BENCH=OFF
                 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: $0 [release|asan|tsan|fuzz]" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${args[@]}" >/dev/null
if [ "$kind" = fuzz ]; then
  targets=$(cut -d'|' -f1 "build/fuzz/fuzz-targets.txt")
  if [ -n "$targets" ]; then
    cmake --build build/fuzz --target $targets
  fi
else
  cmake --build "build/$kind"
fi
