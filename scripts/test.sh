#!/usr/bin/env bash
# The README's test command: installs what is missing, builds the debug tree and
# runs the whole CTest suite. Extra arguments go to ctest (for example -L unit).
# Exit status is the suite's; a test that skipped itself (not root, say) fails
# it only with TARNWICK_FAIL_ON_SKIP=1, as in CI (scripts/ctest.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
bash scripts/build.sh debug
cd build
bash ../scripts/ctest.sh --output-on-failure -j2 "$@"
