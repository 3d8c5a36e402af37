#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test twice: once in a normal
# build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# Compiler cache: a second run (or CI after a developer's run) compiles only what changed.
# Paths are hashed relative to the checkout, so any clone of the project shares the cache.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  # Without this the working directory is hashed too (for debug info), and a clone elsewhere misses
  # every entry; a test build does not care which checkout its debug info names.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 1200)
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DDELVER_SANITIZE=ON

# A short run of each fuzz target (scripts/fuzz.sh builds with clang into build/fuzz).
bash scripts/fuzz.sh 60
