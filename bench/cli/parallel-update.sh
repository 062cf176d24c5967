#!/usr/bin/env bash
# Whole-run measurement of `tarnwick-cli update --all --parallel N` for
# N = 1, 2, 4, 8 on eight simulated cameras that take time like real ones:
# a real-size bundle (a 960 KiB Uc image and a 1 MiB FPGA image), erase time
# per 64 KiB block and about 1 ms to program each written chunk. Reports the
# wall time of each run and its speed-up over N = 1 (the baseline of the same
# run), with the processor time the CLI and the simulator used. Not a test.
#
#   bench/cli/parallel-update.sh [build dir, default build-release]
#
# Needs root (virtual camera network).
set -Eeuo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-release}
if [ "$(id -u)" -ne 0 ]; then
  echo "parallel-update: needs root for the virtual camera network" >&2
  exit 77
fi
if [ ! -x "$dir/bin/tarnwick-cli" ]; then
  bash scripts/build.sh release tarnwick-cli tarnwick-camsim tarnwick-mkcatalogue >/dev/null
  dir=build-release
fi
bin=$PWD/$dir/bin
work=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
net=""
cleanup() {
  [ -n "$net" ] && scripts/camnet.sh down "$net" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/manifest.json" <<'JSON'
{ "bundles": [ {
  "headerVersion": 2,
  "firmwareVersion": { "major": 1, "minor": 54, "build": 19654 },
  "models": [ { "name": "VG-1520M", "partClass": 2, "partNumber": 2152, "partVersion": "A" } ],
  "ucImage": { "size": 983040, "seed": 11 },
  "fpgaImage": { "size": 1048576, "seed": 12 } } ] }
JSON
"$bin/tarnwick-mkcatalogue" build "$work/manifest.json" -o "$work/catalogue.bin" >/dev/null

net=$(scripts/camnet.sh up --devices 8)
scripts/camnet.sh exec "$net" cams "$bin/tarnwick-camsim" --cameras 8 --skip-boot \
  --erase-block-ms 40 --program-chunk-ms 1 --control "$work/sim.sock" >"$work/sim.log" 2>&1 &
sim_pid=$!
sleep 1

cpu_of() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "devices: 8 simulated cameras, Uc 983040 + FPGA 1048576 bytes each, erase 40 ms per block, 1 ms per written chunk"
printf '%-10s %10s %10s %12s %14s\n' parallel "wall s" speed-up "CLI cpu s" "camsim cpu s"
base=""
for n in 1 2 4 8; do
  sim_cpu0=$(cpu_of "$(pgrep -f "tarnwick-camsim --cameras 8" | head -1)")
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/time" scripts/camnet.sh exec "$net" host "$bin/tarnwick-cli" \
    --catalogue "$work/catalogue.bin" update --all --parallel "$n" --wait 4 --restart-wait 1 \
    >"$work/run-$n.log" 2>&1 || true
  end=$(date +%s.%N)
  sim_cpu1=$(cpu_of "$(pgrep -f "tarnwick-camsim --cameras 8" | head -1)")
  wall=$(echo "$end - $start - 4" | bc -l)  # less the discovery wait
  cli_cpu=$(awk '{print $1 + $2}' "$work/time")
  [ -z "$base" ] && base=$wall
  ok=$(grep -c "Success." "$work/run-$n.log" || true)
  printf '%-10s %10.2f %10.2f %12.2f %14.2f   (%s of 8 loaded)\n' "$n" "$wall" \
    "$(echo "$base / $wall" | bc -l)" "$cli_cpu" "$(echo "($sim_cpu1 - $sim_cpu0) / $hz" | bc -l)" "$ok"
done
kill "$sim_pid" 2>/dev/null || true
