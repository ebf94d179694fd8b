#!/usr/bin/env bash
# Whole-process round trip: the velum binary running bench/roundtrip/bundle
# (10,000 sequential BridgeDemo.echo calls through velum.exec) against
# echo_baseline, a bare WebKitGTK program doing the same echo with the same
# message shape. Both run on one Xvfb display in this session, alternating,
# RUNS times each; the medians and their ratio are printed.
#
#   bench/run_roundtrip.sh [BUILD_DIR]      (default: build; builds nothing)
#
# Needs BUILD_DIR/velum and BUILD_DIR/bench/echo_baseline, and xvfb-run when
# no display is set. RUNS (default 3) and TIMEOUT (seconds per run, default
# 180) may be set in the environment.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
VELUM="$BUILD/velum"
BASELINE="$BUILD/bench/echo_baseline"
BUNDLE="$ROOT/bench/roundtrip/bundle"
RUNS="${RUNS:-3}"
TIMEOUT="${TIMEOUT:-180}"

for exe in "$VELUM" "$BASELINE"; do
  if [[ ! -x "$exe" ]]; then
    echo "run_roundtrip: $exe is missing; build it first (ninja -C $BUILD velum echo_baseline)" >&2
    exit 2
  fi
done

# One display for every run: re-enter under xvfb-run when there is none.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD"
fi


WORK="$(mktemp -d "${TMPDIR:-/tmp}/velum-roundtrip-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# Prints the baseline's milliseconds: "TOTAL FIRST".
run_baseline() {
  local out
  if ! out="$(timeout -k 5 "$TIMEOUT" "$BASELINE" 10000 2>"$WORK/baseline.err")"; then
    echo "run_roundtrip: echo_baseline failed:" >&2
    tail -5 "$WORK/baseline.err" >&2
    return 1
  fi
  sed -n 's/^baseline: \([0-9]*\) ms first \([0-9.]*\) ms$/\1 \2/p' <<<"$out"
}

# Prints velum's milliseconds ("TOTAL FIRST"), read from the "roundtrip: N ms first F ms" line its page
# logs through Logger; velum is stopped (SIGTERM) as soon as the line is there.
run_velum() {
  local log="$WORK/velum-$1.log" pid line="" waited=0
  "$VELUM" run "$BUNDLE" --log "$log" --data-dir "$WORK/data" --quit-after "$TIMEOUT" >"$WORK/velum.out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    line="$(grep -m1 '^roundtrip: ' "$log" 2>/dev/null || true)"
    [[ -n "$line" ]] && break
    sleep 0.2
    waited=$((waited + 1))
    if ((waited > TIMEOUT * 5)); then
      echo "run_roundtrip: velum gave no result in ${TIMEOUT}s" >&2
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -z "$line" ]] && line="$(grep -m1 '^roundtrip: ' "$log" 2>/dev/null || true)"
  if [[ ! "$line" =~ ^roundtrip:\ ([0-9]+)\ ms\ first\ ([0-9.]+)\ ms$ ]]; then
    echo "run_roundtrip: velum failed: ${line:-no roundtrip line}" >&2
    tail -5 "$log" >&2 2>/dev/null || true
    return 1
  fi
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

baseline_ms=()
velum_ms=()
baseline_first=()
velum_first=()
for ((i = 1; i <= RUNS; i++)); do
  read -r b bf <<<"$(run_baseline)"
  read -r v vf <<<"$(run_velum "$i")"
  baseline_ms+=("$b")
  velum_ms+=("$v")
  baseline_first+=("$bf")
  velum_first+=("$vf")
  echo "run $i: baseline ${b} ms (first ${bf} ms), velum ${v} ms (first ${vf} ms)"
done

mb="$(median "${baseline_ms[@]}")"
mv="$(median "${velum_ms[@]}")"
ratio="$(awk -v v="$mv" -v b="$mb" 'BEGIN {printf "%.2f", v / b}')"
echo "median: baseline ${mb} ms, velum ${mv} ms (10000 round trips each)"
echo "ratio velum/baseline: ${ratio} (target <= 1.10: $(awk -v r="$ratio" 'BEGIN {print (r <= 1.10) ? "met" : "MISSED"}'))"
mbf="$(median "${baseline_first[@]}")"
mvf="$(median "${velum_first[@]}")"
fratio="$(awk -v v="$mvf" -v b="$mbf" 'BEGIN {printf "%.2f", v / b}')"
echo "first round trip after deviceready: baseline ${mbf} ms, velum ${mvf} ms, ratio ${fratio} (target <= 2: $(awk -v r="$fratio" 'BEGIN {print (r <= 2) ? "met" : "MISSED"}'))"
