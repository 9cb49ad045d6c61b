#!/usr/bin/env bash
# Builds the project and runs every test twice: a plain build, then a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=${JOBS:-$(nproc)}  # JOBS=8 on a shared machine

run_pass() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

echo "== plain build"
run_pass build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_pass build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVADINE_SANITIZE=ON -DMORVADINE_BENCH=OFF
