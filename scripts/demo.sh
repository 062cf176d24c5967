#!/usr/bin/env bash
# The main job on simulated cameras: a virtual camera network with five
# simulated devices, then `tarnwick-cli update --all --recovery` in its host
# side, with the broken device switched off and on while recovery mode waits
# for it. Prints every device's result and the simulator's view of its
# firmware afterwards, and removes everything it made, also on Ctrl-C.
#
#   scripts/demo.sh          the command-line update (finishes by itself)
#   scripts/demo.sh --gui    the wizard on your display against the same network
#
# Needs root (network namespaces); installs missing Debian packages and builds.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

gui=0
case "${1:-}" in
  "") ;;
  --gui) gui=1 ;;
  -h | --help)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/demo.sh [--gui]" >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: the simulated cameras live in network namespaces, which only root can make." >&2
  echo "demo: run it as root, for example: sudo scripts/demo.sh" >&2
  exit 1
fi
if [ "$gui" -eq 1 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: --gui needs a display (DISPLAY or WAYLAND_DISPLAY is not set)." >&2
  exit 1
fi

say() { printf '\n== %s\n' "$*"; }

say "Installing what is missing and building"
bash scripts/setup-deps.sh
targets=(tarnwick-cli tarnwick-camsim)
[ "$gui" -eq 1 ] && targets+=(tarnwick)
bash scripts/build.sh debug "${targets[@]}" >/dev/null
bin=$PWD/build/bin

work=$(mktemp -d /tmp/tarnwick-demo.XXXXXX)
net=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$net" ]; then scripts/camnet.sh down "$net" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted"; exit 130' INT TERM

# Two cameras whose firmware the catalogue holds, one whose Uc flash is
# cleared before the load (02-2000A), one the catalogue has no firmware for,
# and one whose firmware is broken: it only announces its boot loader at
# power-on, so only recovery mode reaches it.
cat >"$work/devices.json" <<'JSON'
{
  "devices": [
    { "name": "cam1", "part": "02-2152A" },
    { "name": "cam2", "part": "06-2310A" },
    { "name": "cam3", "part": "02-2000A" },
    { "name": "cam4", "part": "02-9999A" },
    { "name": "cam5", "part": "02-2153A", "firmware": { "valid": false } }
  ]
}
JSON

say "Making the virtual camera network and starting five simulated devices"
net=$(scripts/camnet.sh up --devices 5)
control=$work/camsim.sock
scripts/camnet.sh exec "$net" cams "$bin/tarnwick-camsim" --devices "$work/devices.json" \
  --skip-boot --control "$control" >"$work/camsim.log" 2>&1 &

# One control command to the simulator; its answer on standard output.
sim() {
  python3 - "$control" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
answer = b""
while not answer.endswith(b"\n"):
    chunk = s.recv(65536)
    if not chunk:
        break
    answer += chunk
print(answer.decode().strip())
PY
}

for _ in $(seq 1 100); do
  [ -S "$control" ] && sim '{"cmd":"ping"}' >/dev/null 2>&1 && break
  sleep 0.1
done
sim '{"cmd":"ping"}' >/dev/null || {
  echo "demo: the simulator did not start:" >&2
  cat "$work/camsim.log" >&2
  exit 1
}

show_devices() {
  sim '{"cmd":"state"}' | python3 -c '
import json, sys
print("%-6s %-10s %-9s %-12s %-12s %-10s %-10s" % ("device", "part", "mode", "firmware", "in flash", "Uc crc32", "FPGA crc32"))
for d in json.load(sys.stdin)["devices"]:
    f = d["flash"]
    print("%-6s %-10s %-9s %-12s %-12s %-10s %-10s" % (d["name"], d["partText"], d["mode"],
          d["firmware"] or "-", d["flashFirmware"] or "-", f["uc"]["crc32"] or "-", f["fpga"]["crc32"] or "-"))'
}

say "The simulator's devices before the update"
show_devices

if [ "$gui" -eq 1 ]; then
  say "Starting the wizard; in it, tick \"Use recovery mode\", then come back here"
  scripts/camnet.sh exec "$net" host env DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}" \
    "$bin/tarnwick" /l "$work/tarnwick.log" &
  wizard=$!
  read -r -p "Press Enter to switch cam5 off and on (recovery mode catches it) " _ || true
  sim '{"cmd":"power-cycle","device":"cam5"}' >/dev/null
  echo "cam5 was switched off and on. Close the wizard when you are done."
  wait "$wizard" || true
else
  say "Running: tarnwick-cli update --all --recovery --wait 8"
  # The broken device is switched off and on once the CLI says that
  # recovery mode waits for it.
  status=0
  scripts/camnet.sh exec "$net" host "$bin/tarnwick-cli" update --all --recovery --wait 8 \
    --log "$work/tarnwick.log" 2>&1 | while IFS= read -r line; do
      printf '%s\n' "$line"
      if [[ "$line" == *"Recovery mode is on."* ]]; then
        sim '{"cmd":"power-cycle","device":"cam5","offMs":300}' >/dev/null
        echo "   (demo: cam5 switched off and on)"
      fi
    done || status=$?
  echo "tarnwick-cli exit status: $status"
fi

say "Waiting for the loaded devices to run their new firmware"
for _ in $(seq 1 100); do
  starting=$(sim '{"cmd":"state"}' | python3 -c '
import json, sys
print(sum(d["mode"] not in ("running", "loader-silent") for d in json.load(sys.stdin)["devices"]))')
  [ "$starting" -eq 0 ] && break
  sleep 0.2
done

say "The simulator's devices after the update"
show_devices
say "Done; the virtual network is removed"
