#!/usr/bin/env bash
# Virtual camera network: two network namespaces joined by a veth pair, link-local
# addresses only. The library (or the wizard, or the CLI) runs in NAME-host, the camera
# simulator in NAME-cams. Nothing here touches the machine's own interfaces.
#
#   camnet.sh up [NAME] [--devices N]   make a network; prints NAME (the only stdout line)
#   camnet.sh down [NAME]               stop what runs inside and remove both namespaces
#   camnet.sh exec NAME host|cams CMD…  run CMD inside one side
#   camnet.sh info NAME                 shell-readable facts: CAMNET_NAME=… lines
#   camnet.sh addr NAME ADDRESS         give the camera side one more address
#   camnet.sh list                      names of the networks that exist now
#
# Host side: interface tqhost, 169.254.0.1/16. Camera side: interface tqcams, device i
# (1-based) at 169.254.(1 + (i-1)/254).(1 + (i-1)%254)/16, the numbering the simulator's
# quick devices use. Without NAME, up picks an unused one; down uses $CAMNET_NAME.
# Needs root for ip netns: exits with 77 (the usual "skipped" status) without it.
set -Eeuo pipefail

HOST_IF=tqhost
CAMS_IF=tqcams
HOST_ADDR=169.254.0.1
HOST_MAC=02:7e:00:00:00:01
CAMS_MAC=02:7e:00:00:00:02
MAX_DEVICES=64516

die() {
  echo "camnet: $*" >&2
  exit 1
}

usage() {
  sed -n '6,11p' "$0" | sed 's/^#   //' >&2
  exit 2
}

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "camnet: needs root to create network namespaces (ip netns); run it as root" >&2
    exit 77
  fi
  command -v ip >/dev/null 2>&1 || die "the ip command (iproute2) is missing"
}

valid_name() {
  [[ "$1" =~ ^[A-Za-z0-9][A-Za-z0-9_.-]{0,39}$ ]]
}

exists() {
  [ -e "/run/netns/$1" ]
}

cam_addr() {
  local i=$1
  echo "169.254.$((1 + (i - 1) / 254)).$((1 + (i - 1) % 254))"
}

cmd_up() {
  local name="" devices=1
  while [ $# -gt 0 ]; do
    case "$1" in
      --devices)
        [ $# -ge 2 ] || usage
        devices=$2
        shift 2
        ;;
      --devices=*)
        devices=${1#--devices=}
        shift
        ;;
      -*) usage ;;
      *)
        [ -z "$name" ] || usage
        name=$1
        shift
        ;;
    esac
  done
  [[ "$devices" =~ ^[0-9]+$ ]] && [ "$devices" -le "$MAX_DEVICES" ] ||
    die "--devices must be 0..$MAX_DEVICES"
  need_root

  if [ -z "$name" ]; then
    # The PID keeps two runs apart; the random part keeps a reused PID apart too.
    local tries
    for tries in 1 2 3 4 5 6 7 8; do
      name=$(printf 'tq%x%s' $$ "$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')")
      exists "$name-host" || exists "$name-cams" || break
      name=""
    done
    [ -n "$name" ] || die "no unused name found"
  else
    valid_name "$name" || die "bad name '$name' (letters, digits, _ . -; at most 40)"
    if exists "$name-host" || exists "$name-cams"; then
      die "a network named $name exists already"
    fi
  fi

  local hostns="$name-host" camsns="$name-cams"
  # Half-made networks are removed again.
  trap 'ip netns del "$hostns" 2>/dev/null || true; ip netns del "$camsns" 2>/dev/null || true' ERR
  ip netns add "$hostns"
  ip netns add "$camsns"
  ip -n "$hostns" link set lo up
  ip -n "$camsns" link set lo up
  ip -n "$hostns" link add "$HOST_IF" address "$HOST_MAC" type veth \
    peer name "$CAMS_IF" address "$CAMS_MAC" netns "$camsns"
  ip -n "$hostns" addr add "$HOST_ADDR/16" brd + dev "$HOST_IF"
  if [ "$devices" -gt 0 ]; then
    local i
    for ((i = 1; i <= devices; i++)); do
      echo "addr add $(cam_addr "$i")/16 brd + dev $CAMS_IF"
    done | ip -n "$camsns" -batch -
  fi
  ip -n "$hostns" link set "$HOST_IF" up
  ip -n "$camsns" link set "$CAMS_IF" up
  trap - ERR
  echo "$name"
}

cmd_down() {
  local name=${1:-${CAMNET_NAME:-}}
  [ -n "$name" ] || die "down needs a NAME (or CAMNET_NAME)"
  valid_name "$name" || die "bad name '$name'"
  need_root
  local ns pids found=0
  for ns in "$name-host" "$name-cams"; do
    exists "$ns" || continue
    found=1
    # What still runs inside was started for this network (the simulator, a test).
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    if [ -n "$pids" ]; then
      kill -TERM $pids 2>/dev/null || true
      local waited
      for waited in 1 2 3 4 5 6 7 8 9 10; do
        pids=$(ip netns pids "$ns" 2>/dev/null || true)
        [ -z "$pids" ] && break
        sleep 0.2
      done
      [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    ip netns del "$ns"
  done
  [ "$found" -eq 1 ] || echo "camnet: no network named $name" >&2
  return 0
}

cmd_exec() {
  [ $# -ge 3 ] || usage
  local name=$1 side=$2
  shift 2
  case "$side" in
    host | cams) ;;
    *) die "side must be host or cams" ;;
  esac
  valid_name "$name" || die "bad name '$name'"
  need_root
  exists "$name-$side" || die "no network named $name"
  exec ip netns exec "$name-$side" "$@"
}

cmd_info() {
  [ $# -eq 1 ] || usage
  local name=$1
  valid_name "$name" || die "bad name '$name'"
  need_root
  exists "$name-cams" || die "no network named $name"
  local addrs
  addrs=$(ip -n "$name-cams" -4 -o addr show dev "$CAMS_IF" | awk '{split($4, a, "/"); print a[1]}' |
    tr '\n' ' ' | sed 's/ $//')
  echo "CAMNET_NAME=$name"
  echo "CAMNET_HOST_NS=$name-host"
  echo "CAMNET_CAMS_NS=$name-cams"
  echo "CAMNET_HOST_IF=$HOST_IF"
  echo "CAMNET_CAMS_IF=$CAMS_IF"
  echo "CAMNET_HOST_ADDR=$HOST_ADDR"
  echo "CAMNET_CAM_ADDRS=\"$addrs\""
}

cmd_addr() {
  [ $# -eq 2 ] || usage
  local name=$1 address=$2
  valid_name "$name" || die "bad name '$name'"
  [[ "$address" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "bad address '$address'"
  need_root
  exists "$name-cams" || die "no network named $name"
  ip -n "$name-cams" addr add "$address/16" brd + dev "$CAMS_IF"
}

cmd_list() {
  need_root
  ip netns list | awk '{print $1}' | sed -n 's/-cams$//p'
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  up) cmd_up "$@" ;;
  down) cmd_down "$@" ;;
  exec) cmd_exec "$@" ;;
  info) cmd_info "$@" ;;
  addr) cmd_addr "$@" ;;
  list) cmd_list ;;
  -h | --help | help) usage ;;
  *) usage ;;
esac
