#!/usr/bin/env bash
# The performance record's one command: builds the Release tree and runs every
# benchmark, each reporting ratios against a baseline measured in the same run.
#   scripts/bench.sh [--quick] [--only name,name] [--rt-only|--normal-only]
# Each benchmark runs twice: under normal scheduling, and with its threads ahead
# of other work (SCHED_FIFO priority 10 through chrt, inherited by the simulator
# and the peers it starts). Output goes to the terminal and to
# build-release/bench-results/<date>.txt; docs/PERFORMANCE.md is written from it.
# --quick shortens the long runs (idle 10 s instead of 60 s, fewer rounds).
# Needs root for the virtual camera network; benchmarks that need it report
# "skipped" without it.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0 only="" modes="normal rt"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) only=$2; shift ;;
    --rt-only) modes="rt" ;;
    --normal-only) modes="normal" ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/build.sh release CatalogueReadBench register_bench bench_gige bench_loader \
  power_on_bench camera_refresh_bench registry_bench bench_runtime tarnwick-cli tarnwick-camsim \
  tarnwick-mkcatalogue >/dev/null
bin=$PWD/build-release/bin
mkdir -p build-release/bench-results
out=build-release/bench-results/$(date +%Y%m%d-%H%M%S).txt
exec > >(tee "$out") 2>&1

idle=60 rounds=5 reads=2000 loads=3 refresh=20 trials=10
[ $quick -eq 1 ] && { idle=10 rounds=2 reads=500 loads=1 refresh=5 trials=4; }

wanted() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }
run() {  # run NAME MODE COMMAND...
  local name=$1 mode=$2
  shift 2
  wanted "$name" || return 0
  echo
  echo "=== $name ($mode scheduling)"
  local prefix=()
  [ "$mode" = rt ] && prefix=(chrt -f 10)
  local t0=$SECONDS
  "${prefix[@]}" "$@" || echo "($name ended with status $?)"
  echo "--- $name: $((SECONDS - t0)) s"
}

echo "Tarnwick benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/{print $2}') GiB, kernel $(uname -r)"
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "build: Release ($(grep -m1 CMAKE_CXX_COMPILER: build-release/CMakeCache.txt | cut -d= -f2))"

for mode in $modes; do
  run catalogue "$mode" "$bin/CatalogueReadBench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
  run register "$mode" "$bin/register_bench" "$reads" "$rounds"
  run controller "$mode" "$bin/bench_gige" --benchmark_min_time=1
  run loader "$mode" "$bin/bench_loader" "$loads"
  run power-on "$mode" "$bin/power_on_bench" "$trials"
  run refresh "$mode" "$bin/camera_refresh_bench" "$refresh"
  run parallel "$mode" bash bench/cli/parallel-update.sh build-release
  run runtime "$mode" "$bin/bench_runtime" --benchmark_min_time=0.5
done
# The idle figure is about the library left alone: one run, normal scheduling.
run idle normal "$bin/registry_bench" "$idle"
echo
echo "results: $out"
