#!/usr/bin/env bash
# Configures and builds Tarnwick.
#   scripts/build.sh [debug|release|asan|tsan|fuzz] [ninja targets...]
# debug builds into build/, the others into build-<type>/; programs land in
# <build dir>/bin/. TARNWICK_WARNINGS_AS_ERRORS=ON in the environment (CI)
# makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."

type=${1:-debug}
[ $# -gt 0 ] && shift
case "$type" in
  debug)   dir=build;         args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  release) dir=build-release; args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    dir=build-asan;    args=(-DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=address) ;;
  tsan)    dir=build-tsan;    args=(-DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=thread) ;;
  fuzz)    dir=build-fuzz;    args=(-DCMAKE_BUILD_TYPE=Debug -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_APP=OFF
                                    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: scripts/build.sh [debug|release|asan|tsan|fuzz] [targets...]" >&2; exit 2 ;;
esac

# Sanitizer and fuzz builds exist to run tests; the wizard and the benchmarks
# only slow them.
case "$type" in asan|tsan|fuzz) args+=(-DTARNWICK_BUILD_APP=OFF -DTARNWICK_BUILD_BENCH=OFF) ;; esac

args+=(-DTARNWICK_WARNINGS_AS_ERRORS="${TARNWICK_WARNINGS_AS_ERRORS:-OFF}")

cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -- "$@"
echo "built $type into $dir/"
