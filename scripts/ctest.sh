#!/usr/bin/env bash
# Runs ctest in the current directory with the given arguments; its exit
# status is ctest's. With TARNWICK_FAIL_ON_SKIP=1 (set by .ci/run) a test
# that did not run, one that skipped itself (no root, no Xvfb, no nft tool)
# or one CTest could not start, fails the run too: in CI every test must have
# tested. Tests left out on purpose (-L, -LE, -R, -E) are not listed by ctest
# and so do not count.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "${TARNWICK_FAIL_ON_SKIP:-0}" = 1 ] && grep -q '^The following tests did not run:' "$log"; then
  echo "ctest: the tests listed under \"The following tests did not run\" skipped;" \
    "CI fails on a skipped test (run as root, with Xvfb and nft installed)" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
