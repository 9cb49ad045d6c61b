#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a bounded
# time: FUZZ_SECONDS per target (default 20).
#
# Each target names the longest input it reads in a line of its source,
# "// fuzz-max-len: N" (default 4096). Its seeds are those under
# fuzz/seeds/<target> and, when the shared fixtures are there
# (MORVADINE_FIXTURES, else ../shared/fixtures), the ones fuzz_seeds cuts from
# the real files into build-fuzz/seeds/<target>.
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
cmake --build build-fuzz -j "${JOBS:-$(nproc)}" --target fuzz_all
status=0
# The credential decoder's target makes its key here.
export MORVADINE_KEY_FILE="$PWD/build-fuzz/credential.key"
fixtures=${MORVADINE_FIXTURES:-$PWD/../shared/fixtures}
rm -rf build-fuzz/seeds
if [ -d "$fixtures" ]; then
  MORVADINE_ENGINE_LOG=/dev/null build-fuzz/bin/fuzz_seeds "$fixtures" build-fuzz/seeds
else
  echo "(no fixtures at $fixtures: only the project's own seeds)"
fi
shopt -s nullglob
for t in build-fuzz/bin/*_fuzz; do
  name=$(basename "$t")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  [ -d "build-fuzz/seeds/$name" ] && seeds+=("build-fuzz/seeds/$name")
  max_len=$(sed -n 's|^// fuzz-max-len: \([0-9][0-9]*\)$|\1|p' "fuzz/$name.cpp" | head -1)
  max_len=${max_len:-4096}
  echo "== $name (${SECONDS_PER_TARGET}s, inputs up to $max_len bytes, ${#seeds[@]} seed folder(s))"
  if ! "$t" -max_total_time="$SECONDS_PER_TARGET" -max_len="$max_len" -rss_limit_mb=2048 -timeout=60 \
      "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1; then
    echo "FAILED: $name"; tail -40 "build-fuzz/$name.log"; status=1
  fi
done
exit $status
