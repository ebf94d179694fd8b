#!/usr/bin/env bash
# The simulated device's control channel: 1,000 background/foreground request
# pairs sent by one client process (bench/simcontrol/sim_control_client) to
# velum running bench/simcontrol/bundle with --device sim. Prints the answer
# times and how many pause and resume events the page counted (nothing lost:
# 1000 of each).
#
#   bench/run_sim_control.sh [BUILD_DIR]      (default: build; builds nothing)
#
# PAIRS (default 1000) and TIMEOUT (seconds, default 120) may be set.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
VELUM="$BUILD/velum"
CLIENT="$BUILD/bench/sim_control_client"
BUNDLE="$ROOT/bench/simcontrol/bundle"
PAIRS="${PAIRS:-1000}"
TIMEOUT="${TIMEOUT:-120}"

for exe in "$VELUM" "$CLIENT"; do
  if [[ ! -x "$exe" ]]; then
    echo "run_sim_control: $exe is missing; build it first (ninja -C $BUILD velum sim_control_client)" >&2
    exit 2
  fi
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velum-simcontrol-XXXXXX")"
LOG="$WORK/velum.log"
"$VELUM" run "$BUNDLE" --headless --device sim --log "$LOG" --data-dir "$WORK/data" --quit-after "$TIMEOUT" \
  >"$WORK/velum.out" 2>&1 &
PID=$!
trap 'kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT

for _ in $(seq 1 300); do
  grep -q '^simcontrol: ready$' "$LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q '^simcontrol: ready$' "$LOG" || { echo "run_sim_control: the page did not start" >&2; exit 1; }

"$BUILD/bench/sim_control_client" "$WORK/data/sim/control" "$PAIRS"

# The events reach the page asynchronously; give them a moment to be counted.
last() { grep "^simcontrol: $1 " "$LOG" | tail -1 | awk '{print $3}'; }
for _ in $(seq 1 100); do
  [[ "$(last pause)" == "$PAIRS" && "$(last resume)" == "$PAIRS" ]] && break
  sleep 0.1
done
echo "page counted: pause $(last pause), resume $(last resume) (expected $PAIRS each)"
