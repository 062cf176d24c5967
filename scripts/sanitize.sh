#!/usr/bin/env bash
# Builds and runs the library's tests under a sanitizer.
#   scripts/sanitize.sh asan|tsan [ctest args...]
# The wizard's GUI tests are left to the plain build (left out, not skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: scripts/sanitize.sh asan|tsan [ctest args...]}
shift
bash scripts/build.sh "$kind"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "build-$kind"
bash ../scripts/ctest.sh --output-on-failure -j2 -LE 'gui|fuzz' "$@"
