#!/usr/bin/env bash
# Page-to-page file read: the velum binary running bench/filesread/bundle
# (FileReader.readAsArrayBuffer of a 10 MiB file through the File plugin,
# median of 7 reads timed by the page) against read_baseline, a bare WebKitGTK
# program that reads the same file, Base64-encodes it and evaluates the text in
# its page, which decodes it into an ArrayBuffer (median of 7 as well). Both
# run on one Xvfb display, alternating, RUNS times each; the medians and their
# ratio are printed.
#
#   bench/run_files_read.sh [BUILD_DIR]      (default: build; builds nothing)
#
# Needs BUILD_DIR/velum and BUILD_DIR/bench/read_baseline, and xvfb-run when
# no display is set. RUNS (default 3) and TIMEOUT (seconds per run, default
# 180) may be set in the environment.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
VELUM="$BUILD/velum"
BASELINE="$BUILD/bench/read_baseline"
RUNS="${RUNS:-3}"
TIMEOUT="${TIMEOUT:-180}"

for exe in "$VELUM" "$BASELINE"; do
  if [[ ! -x "$exe" ]]; then
    echo "run_files_read: $exe is missing; build it first (ninja -C $BUILD velum read_baseline)" >&2
    exit 2
  fi
done

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velum-filesread-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# The bundle with the page-side scripts of this tree, and the file in the
# sandbox's Documents folder (the "persistent" filesystem).
cp -r "$ROOT/bench/filesread/bundle" "$WORK/bundle"
cp "$ROOT/js/velum.js" "$ROOT/js/file.js" "$WORK/bundle/www/"
mkdir -p "$WORK/data/Documents"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$WORK/data/Documents/big.bin"

run_baseline() {
  local out
  if ! out="$(timeout -k 5 "$TIMEOUT" "$BASELINE" "$WORK/data/Documents/big.bin" 7 2>"$WORK/baseline.err")"; then
    echo "run_files_read: read_baseline failed:" >&2
    tail -5 "$WORK/baseline.err" >&2
    return 1
  fi
  sed -n 's/^baseline: \([0-9]*\) ms$/\1/p' <<<"$out"
}

run_velum() {
  local log="$WORK/velum-$1.log" pid line="" waited=0
  "$VELUM" run "$WORK/bundle" --log "$log" --data-dir "$WORK/data" --quit-after "$TIMEOUT" >"$WORK/velum.out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    line="$(grep -m1 '^files-read: ' "$log" 2>/dev/null || true)"
    [[ -n "$line" ]] && break
    sleep 0.2
    waited=$((waited + 1))
    if ((waited > TIMEOUT * 5)); then
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -z "$line" ]] && line="$(grep -m1 '^files-read: ' "$log" 2>/dev/null || true)"
  if [[ ! "$line" =~ ^files-read:\ ([0-9]+)\ ms$ ]]; then
    echo "run_files_read: velum failed: ${line:-no files-read line}" >&2
    tail -5 "$log" >&2 2>/dev/null || true
    return 1
  fi
  echo "${BASH_REMATCH[1]}"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

baseline_ms=()
velum_ms=()
for ((i = 1; i <= RUNS; i++)); do
  b="$(run_baseline)"
  v="$(run_velum "$i")"
  baseline_ms+=("$b")
  velum_ms+=("$v")
  echo "run $i: baseline ${b} ms, velum ${v} ms (one 10 MiB read, median of 7)"
done

mb="$(median "${baseline_ms[@]}")"
mv="$(median "${velum_ms[@]}")"
ratio="$(awk -v v="$mv" -v b="$mb" 'BEGIN {printf "%.2f", v / b}')"
echo "median: baseline ${mb} ms, velum ${mv} ms"
echo "ratio velum/baseline: ${ratio} (target <= 2.00: $(awk -v r="$ratio" 'BEGIN {print (r <= 2.0) ? "met" : "MISSED"}'))"
