#!/usr/bin/env bash
# The README's test command: installs what is missing, builds the debug tree and
# runs the whole CTest suite. Extra arguments go to ctest (for example -L unit).
# Exit status is the suite's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
bash scripts/build.sh debug
cd build
ctest --output-on-failure -j2 "$@"
