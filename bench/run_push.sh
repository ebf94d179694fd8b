#!/usr/bin/env bash
# Push delivery: velum runs bench/push/bundle headless on the simulated device
# (active, notifications authorized); bench/push/push_bench_client sends N
# pushes over the control channel, one after another, and times each from its
# request to the page's acknowledgement line. The page reports a push that
# arrives out of order.
#
#   bench/run_push.sh [BUILD_DIR]      (default: build; builds nothing)
#
# N (default 1000) and TIMEOUT (seconds, default 120) may be set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
VELUM="$BUILD/velum"
CLIENT="$BUILD/bench/push_bench_client"
N="${N:-1000}"
TIMEOUT="${TIMEOUT:-120}"

for exe in "$VELUM" "$CLIENT"; do
  if [[ ! -x "$exe" ]]; then
    echo "run_push: $exe is missing; build it first (ninja -C $BUILD velum push_bench_client)" >&2
    exit 2
  fi
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velum-push-XXXXXX")"
echo '{"permissions": {"notifications": "authorized"}}' >"$WORK/scenario.json"
LOG="$WORK/velum.log"
"$VELUM" run "$ROOT/bench/push/bundle" --headless --device sim --scenario "$WORK/scenario.json" --log "$LOG" \
  --data-dir "$WORK/data" --quit-after "$TIMEOUT" >"$WORK/velum.out" 2>&1 &
PID=$!
trap 'kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT

for _ in $(seq 1 300); do
  grep -q '^pushbench: ready$' "$LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q '^pushbench: ready$' "$LOG" || { echo "run_push: the page did not register" >&2; exit 1; }

"$CLIENT" "$WORK/data/sim/control" "$LOG" "$N"
if grep -q '^pushbench: out of order' "$LOG"; then
  grep '^pushbench: out of order' "$LOG" | head -3 >&2
  exit 1
fi
echo "page: $(grep -c '^pushbench: got ' "$LOG") pushes received, none out of order"
