#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly.
#   scripts/fuzz-smoke.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_APP=OFF -DTARNWICK_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ_SECONDS="$secs" \
  -DTARNWICK_WARNINGS_AS_ERRORS="${TARNWICK_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
cmake --build build-fuzz
cd build-fuzz
bash ../scripts/ctest.sh --output-on-failure -L fuzz
