#!/usr/bin/env bash
# In-app browser, whole process: the velum binary running bench/browser/bundle
# against browser_baseline, a bare WebKitGTK program opening a second web view
# in a modal window over its first. Both load the same local page from a
# static HTTP server on 127.0.0.1, on one Xvfb display, alternating, RUNS
# times each; medians and ratios are printed.
#
#   open     from the page's open call (velum: InAppBrowser.open in the app's
#            page; baseline: creating the window) to the second view's load
#            finished (velum: the loadstop event back in the app's page),
#            COUNT times a run, closing the browser in between
#            (target: velum/baseline <= 1.2)
#   memory   peak memory of the whole process tree (the sum of VmHWM over
#            the process and every descendant) with the browser open after
#            the COUNT opens (target <= 1.1)
#
#   bench/run_browser.sh [BUILD_DIR]      (default: build; builds nothing)
#
# RUNS (default 3), COUNT (default 10) and TIMEOUT (seconds per run,
# default 120) may be set in the environment.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
VELUM="$BUILD/velum"
BASELINE="$BUILD/bench/browser_baseline"
RUNS="${RUNS:-3}"
COUNT="${COUNT:-10}"
TIMEOUT="${TIMEOUT:-120}"

for exe in "$VELUM" "$BASELINE"; do
  if [[ ! -x "$exe" ]]; then
    echo "run_browser: $exe is missing; build it first (ninja -C $BUILD velum browser_baseline)" >&2
    exit 2
  fi
done

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velum-browser-XXXXXX")"
SERVER=""
trap '[[ -n "$SERVER" ]] && kill "$SERVER" 2>/dev/null; rm -rf "$WORK"' EXIT

# The local page, served by a static server of its own.
mkdir -p "$WORK/site"
cp "$ROOT/bench/browser/page.html" "$WORK/site/page.html"
PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WORK/site" >"$WORK/server.log" 2>&1 &
SERVER=$!
URL="http://127.0.0.1:$PORT/page.html"
for _ in $(seq 1 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('$URL', timeout=1)" 2>/dev/null && break
  sleep 0.1
done

cp -rL "$ROOT/bench/browser/bundle" "$WORK/bundle"
printf 'window.BENCH_TARGET = {"url": "%s", "count": %d};\n' "$URL" "$COUNT" >"$WORK/bundle/www/target.js"

tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      keep[root] = 1; print root
      do {
        added = 0
        for (n = 1; n <= NR; n++) {
          p = pids[n]
          if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; added = 1 }
        }
      } while (added)
    }'
}
tree_hwm_kb() {
  local total=0 pid kb
  for pid in $(tree_pids "$1"); do
    kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)"
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Runs a command until FILE holds "browser: open" (or a failure); leaves the
# open-to-loadstop times in R_TIMES and the tree's peak memory in R_KB.
R_TIMES="" R_KB=0
measure() {
  local file="$1" pid start found=""
  shift
  : >"$file"
  start="$SECONDS"
  "$@" >>"$file.out" 2>"$file.err" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ((SECONDS - start < TIMEOUT)); do
    if grep -qE '^browser: (open|failed)' "$file" "$file.out" 2>/dev/null; then found=1; break; fi
    sleep 0.05
  done
  R_KB="$(tree_hwm_kb "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 0.5
  if [[ -z "$found" ]] || grep -qh '^browser: failed' "$file" "$file.out"; then
    echo "run_browser: run failed: $*" >&2
    tail -5 "$file" "$file.err" >&2 || true
    return 1
  fi
  R_TIMES="$(sed -n 's/^browser: open-to-loadstop \([0-9 ]*\) ms$/\1/p' "$file" "$file.out" | head -1)"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t) ? "met" : "MISSED"}'; }

declare -a b_times v_times b_mem v_mem
echo "== in-app browser: ${COUNT} opens to loadstop of $URL, then peak memory with it open"
for ((i = 1; i <= RUNS; i++)); do
  measure "$WORK/b$i.log" "$BASELINE" "$URL" "$COUNT" --quit-after "$TIMEOUT"
  bt="$R_TIMES" b_times+=($R_TIMES) b_mem+=("$R_KB")
  measure "$WORK/v$i.log" "$VELUM" run "$WORK/bundle" --log "$WORK/v$i.log" --data-dir "$WORK/data-$i" --quit-after "$TIMEOUT"
  vt="$R_TIMES" v_times+=($R_TIMES) v_mem+=("$R_KB")
  echo "run $i: baseline $bt ms, ${b_mem[-1]} kB; velum $vt ms, ${v_mem[-1]} kB"
done

m_bt="$(median "${b_times[@]}")" m_vt="$(median "${v_times[@]}")"
m_bm="$(median "${b_mem[@]}")" m_vm="$(median "${v_mem[@]}")"
echo "median open-to-loadstop: baseline $m_bt ms, velum $m_vt ms"
echo "median peak memory: baseline $m_bm kB, velum $m_vm kB"
r="$(ratio "$m_vt" "$m_bt")"; echo "ratio open: $r (target <= 1.2: $(verdict "$r" 1.2))"
r="$(ratio "$m_vm" "$m_bm")"; echo "ratio memory: $r (target <= 1.1: $(verdict "$r" 1.1))"
