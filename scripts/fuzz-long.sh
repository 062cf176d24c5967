#!/usr/bin/env bash
# Long libFuzzer runs of the readers of outside bytes, one target after another
# (the fuzz build of scripts/fuzz-smoke.sh; built here when missing).
#   scripts/fuzz-long.sh [minutes per target, default 30] [target ...]
# Without targets: every fuzz target. Each run grows its corpus in build-fuzz
# and writes crashing inputs to build-fuzz/crashes/<target>/; a crashing input
# belongs in the target's seed folder afterwards, so every build replays it.
# The log of each run is build-fuzz/crashes/<target>.log; a summary line per
# target (executions, coverage, crashes) ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
shift || true
if [ ! -d build-fuzz/bin ]; then
  bash scripts/fuzz-smoke.sh 1 >/dev/null
fi
cmake --build build-fuzz >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd build-fuzz && ctest -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p')
fi
status=0
for t in "${targets[@]}"; do
  # The seed folders and the corpus the smoke test uses, as ctest knows them.
  args=$(cd build-fuzz && ctest -R "^$t\$" --show-only=json-v1 |
    python3 -c 'import json,sys; t=json.load(sys.stdin)["tests"][0]["command"]; print(" ".join(a for a in t[1:] if not a.startswith("-")))')
  out=build-fuzz/crashes/$t
  mkdir -p "$out"
  log=build-fuzz/crashes/$t.log
  # A crash ends the run: its input is in $out, to be mended and kept as a seed.
  set +e
  "build-fuzz/bin/$t" -max_total_time=$((minutes * 60)) -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/" $args >"$log" 2>&1
  rc=$?
  set -e
  crashes=$(find "$out" -type f | wc -l)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -o 'cov: [0-9]*' || true)
  echo "$t: ${minutes} min, exit $rc, ${execs:-?} inputs run, ${cov:-cov: ?}, $crashes crashing inputs"
  [ "$crashes" -eq 0 ] || status=1
done
exit $status
