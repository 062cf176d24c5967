#!/usr/bin/env bash
# Fault trials: the real tarnwick-cli against tarnwick-camsim across a virtual
# camera network, under the faults real camera networks produce. Each trial
# runs on a fresh network, within a time bound, and prints one result line;
# a summary and the figures follow. Exit status 1 when any trial failed.
#
#   scripts/trials.sh              the full form (20 lossy updates, 20 power cuts, ...,
#                                  and the 100-device churn of --churn-minutes, 10)
#   scripts/trials.sh --short      the form CI runs: few rounds, a few minutes in all
#   options: --bin DIR             programs from DIR instead of building build/
#            --only NAME[,NAME]    only these trials (loss, powercut, takeover, flood,
#                                  ctrlc, churn)
#            --churn-minutes M     length of the churn trial (full form)
#            --churn-devices N     devices of the churn trial (100)
#   TRIAL_KEEP=DIR                 the churn trial copies the logs of inconsistent listings there
#
# Needs root (network namespaces), python3 and nft (the takeover trial).
set -Eeuo pipefail
cd "$(dirname "$0")/.."
root=$PWD

short=0
bin=""
only=""
churn_minutes=10
churn_devices=100
usage() {
  sed -n '7,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1 ;;
    --full) short=0 ;;
    --bin) [ $# -ge 2 ] || usage; bin=$2; shift ;;
    --only) [ $# -ge 2 ] || usage; only=$2; shift ;;
    --churn-minutes) [ $# -ge 2 ] || usage; churn_minutes=$2; shift ;;
    --churn-devices) [ $# -ge 2 ] || usage; churn_devices=$2; shift ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) usage ;;
  esac
  shift
done
[[ "$churn_minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
[[ "$churn_devices" =~ ^[0-9]+$ ]] && [ "$churn_devices" -ge 1 ] || usage

if [ "$(id -u)" -ne 0 ]; then
  echo "trials: the simulated cameras live in network namespaces, which only root can make." >&2
  exit 77
fi

if [ -z "$bin" ]; then
  bash scripts/build.sh debug tarnwick-cli tarnwick-camsim tarnwick-mkcatalogue TqApi >/dev/null
  bin=$root/build/bin
fi
bin=$(cd "$bin" && pwd)
for program in tarnwick-cli tarnwick-camsim tarnwick-mkcatalogue; do
  [ -x "$bin/$program" ] || { echo "trials: $bin/$program is missing" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tarnwick-trials.XXXXXX)
net=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$net" ]; then scripts/camnet.sh down "$net" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "trials: interrupted"; exit 130' INT TERM

# The catalogue the CLI loads from, made here from the demo manifest by the
# catalogue tool: the trials compare the devices' flash with this very file.
catalogue=$work/catalogue.bin
"$bin/tarnwick-mkcatalogue" build resources/demo-catalogue.json -o "$catalogue" >/dev/null

if [ "$short" -eq 1 ]; then
  form=short
  loss_updates=1 loss_baseline=1 powercut_rounds=3 takeover_rounds=1 flood_rounds=1 ctrlc_rounds=3
else
  form=full
  loss_updates=20 loss_baseline=3 powercut_rounds=20 takeover_rounds=5 flood_rounds=3 ctrlc_rounds=9
fi

passed=0
failed=0
failures=()
figures=$work/figures
: >"$figures"

# trial NAME DEVICES BOUND_SECONDS SCRIPT ARGS...: one trial on a fresh
# network, cut off after BOUND_SECONDS; one result line.
trial() {
  local name=$1 devices=$2 bound=$3
  shift 3
  if [ -n "$only" ] && [[ ",$only," != *",$name,"* ]]; then return 0; fi
  local dir=$work/$name
  mkdir -p "$dir"
  net=$(scripts/camnet.sh up --devices "$devices")
  printf '== %s (%s form, bound %d s)\n' "$name" "$form" "$bound"
  local start=$SECONDS status=0
  TRIAL_NET=$net TRIAL_BIN=$bin TRIAL_WORK=$dir TRIAL_CATALOGUE=$catalogue \
    PYTHONDONTWRITEBYTECODE=1 timeout -k 10 "$bound" python3 "$root/scripts/trials/$1" "${@:2}" \
    >"$dir/out" 2> >(tee "$dir/err" >&2) || status=$?
  scripts/camnet.sh down "$net" >/dev/null 2>&1 || true
  net=""
  local took=$((SECONDS - start)) line
  grep '^FIGURE ' "$dir/out" | sed 's/^FIGURE //' >>"$figures" || true
  line=$(grep -v '^FIGURE ' "$dir/out" | tail -n 1 || true)
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    printf 'PASS %-9s %4d s  %s\n' "$name" "$took" "$line"
  else
    failed=$((failed + 1))
    [ "$status" -eq 124 ] || [ "$status" -eq 137 ] && line="no end within its bound of $bound s; $line"
    failures+=("$name")
    printf 'FAIL %-9s %4d s  %s\n' "$name" "$took" "${line:-exit status $status}"
    tail -n 5 "$dir/camsim.log" 2>/dev/null | sed 's/^/   camsim: /' || true
  fi
}

trial loss 1 $((120 + 30 * loss_baseline + 200 * loss_updates)) loss.py "$loss_updates" "$loss_baseline" 0.05
trial powercut 1 $((60 + 90 * powercut_rounds)) powercut.py "$powercut_rounds"
trial takeover 1 $((60 + 60 * takeover_rounds)) takeover.py "$takeover_rounds"
trial flood 4 $((60 + 90 * flood_rounds)) flood.py "$flood_rounds"
trial ctrlc 4 $((60 + 40 * ctrlc_rounds)) ctrlc.py "$ctrlc_rounds"
if [ "$short" -eq 0 ]; then
  churn_seconds=$(python3 -c "print(int(float('$churn_minutes') * 60))")
  trial churn "$churn_devices" $((churn_seconds + 180)) churn.py "$churn_devices" "$churn_seconds"
fi

echo
echo "== Figures ($form form)"
sed 's/^/  /' "$figures"
echo "== Summary: $passed passed, $failed failed${failures:+ (${failures[*]})}"
[ "$failed" -eq 0 ]
