#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a bounded
# time: FUZZ_SECONDS per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVADINE_FUZZ=ON -DMORVADINE_TESTS=OFF -DMORVADINE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_all
status=0
# The credential decoder's target makes its key here.
export MORVADINE_KEY_FILE="$PWD/build-fuzz/credential.key"
shopt -s nullglob
for t in build-fuzz/bin/*_fuzz; do
  name=$(basename "$t")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "== $name (${SECONDS_PER_TARGET}s)"
  if ! "$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1; then
    echo "FAILED: $name"; tail -40 "build-fuzz/$name.log"; status=1
  fi
done
exit $status
