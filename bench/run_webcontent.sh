#!/usr/bin/env bash
# Web content hosting, whole process: the velum binary running the bundles in
# bench/webcontent against webcontent_baseline, a bare WebKitGTK program doing
# the same work. All on one Xvfb display in this session, velum and the
# baseline alternating, RUNS times each; medians and ratios are printed.
#
#   scheme    1,000 small files (about 1 kB) fetched through the custom scheme,
#             one at a time and 8 at a time, 3 passes of each in every run
#             (target: velum/baseline <= 1.2)
#   messages  streams of 10,000 fire-and-forget commands as single script
#             messages and in batch mode, 3 of each in every run, against the
#             raw single-message rate (targets: the shell's single rate
#             >= 0.85 x the raw rate, batch >= 5 x)
#   load      cold start: from spawning the process to the first page load
#             finished (target <= 1.15)
#   memory    peak memory of the whole process tree: the sum of VmHWM over
#             the process and every descendant (WebKit's web and network
#             processes, bwrap), read from /proc when the result line has
#             appeared and before the process is stopped (target <= 1.1)
#
#   bench/run_webcontent.sh [BUILD_DIR]      (default: build; builds nothing)
#
# Needs BUILD_DIR/velum and BUILD_DIR/bench/webcontent_baseline, and xvfb-run
# when no display is set. RUNS (default 3), TIMEOUT (seconds per run,
# default 180) and PAIRS (default "load scheme messages", any subset) may be
# set in the environment.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
BUILD="$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")"
VELUM="$BUILD/velum"
BASELINE="$BUILD/bench/webcontent_baseline"
BUNDLES="$ROOT/bench/webcontent"
RUNS="${RUNS:-3}"
TIMEOUT="${TIMEOUT:-180}"
PAIRS=" ${PAIRS:-load scheme messages} "
FILES=1000
MESSAGES=10000

for exe in "$VELUM" "$BASELINE"; do
  if [[ ! -x "$exe" ]]; then
    echo "run_webcontent: $exe is missing; build it first (ninja -C $BUILD velum webcontent_baseline)" >&2
    exit 2
  fi
done

# One display for every run: re-enter under xvfb-run when there is none.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$BUILD"
fi


WORK="$(mktemp -d "${TMPDIR:-/tmp}/velum-webcontent-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# The scheme bundle with its 1,000 files (about 1 kB each, each starting with
# its own number); both programs serve this same folder.
cp -rL "$BUNDLES/scheme" "$WORK/scheme"
mkdir -p "$WORK/scheme/www/files"
filler="$(printf 'lorem ipsum dolor sit amet %.0s' {1..36})"
for ((i = 0; i < FILES; i++)); do
  printf 'file %d\n%s\n' "$i" "$filler" >"$WORK/scheme/www/files/f$(printf '%04d' "$i").txt"
done

# Every pid of the tree rooted at $1 (the process and all its descendants).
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

# Sum of VmHWM (peak resident set, kB) over the tree rooted at $1.
tree_hwm_kb() {
  local total=0 pid kb
  for pid in $(tree_pids "$1"); do
    kb="$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)"
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Starts a command in the background (its output to OUT), waits until FILE
# holds a line matching DONE (or FAIL), and leaves in R_MS the milliseconds
# from spawn to that line, in R_KB the tree's peak memory, then stops the
# process (SIGTERM).
#   measure FILE OUT DONE FAIL COMMAND...
R_MS=0
R_KB=0
measure() {
  local file="$1" out="$2" done="$3" fail="$4" pid start now found=""
  shift 4
  : >"$file"
  start="$EPOCHREALTIME"
  "$@" >>"$out" 2>"$out.err" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qE "$done|$fail" "$file" 2>/dev/null; then
      found=1
      break
    fi
    now="$EPOCHREALTIME"
    if (($(awk -v a="$start" -v b="$now" -v t="$TIMEOUT" 'BEGIN {print (b - a > t)}'))); then
      echo "run_webcontent: no result in ${TIMEOUT}s from: $*" >&2
      break
    fi
    sleep 0.01
  done
  now="$EPOCHREALTIME"
  R_MS="$(awk -v a="$start" -v b="$now" 'BEGIN {printf "%d", (b - a) * 1000}')"
  R_KB="$(tree_hwm_kb "$pid")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # Let the web and network processes go before the next run starts.
  sleep 0.5
  if [[ -z "$found" ]] || grep -qE "$fail" "$file"; then
    echo "run_webcontent: run failed: $*" >&2
    grep -E "$fail" "$file" >&2 || tail -5 "$out.err" >&2 || true
    return 1
  fi
}

velum_run() {
  local name="$1" log="$2"
  measure "$log" "$log.out" "$3" "$4" "$VELUM" run "$5" --log "$log" --data-dir "$WORK/data-$name" --quit-after "$TIMEOUT"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v t="$3" -v op="$2" 'BEGIN {ok = (op == "<=") ? r <= t : r >= t; print ok ? "met" : "MISSED"}'; }

# A start of each program first, not counted, so that neither pays alone for
# reading WebKit's libraries from disk.
measure "$WORK/warm-baseline.out" "$WORK/warm-baseline.out" '^loaded$' '^load: failed' "$BASELINE" load "$BUNDLES/coldstart/page.html" --quit-after "$TIMEOUT"
velum_run warm "$WORK/warm-velum.log" '^coldstart: loaded$' '^coldstart: failed' "$BUNDLES/coldstart"

declare -a b_load v_load b_mem v_mem b_seq v_seq b_par v_par b_smem v_smem b_msg v_single v_batch b_mmem v_mmem

echo "== cold start to first page load, and peak memory of the process tree"
for ((i = 1; i <= RUNS; i++)); do
  [[ "$PAIRS" == *" load "* ]] || break
  measure "$WORK/load-b$i.out" "$WORK/load-b$i.out" '^loaded$' '^load: failed' "$BASELINE" load "$BUNDLES/coldstart/page.html" --quit-after "$TIMEOUT"
  b_load+=("$R_MS") b_mem+=("$R_KB")
  velum_run "load$i" "$WORK/load-v$i.log" '^coldstart: loaded$' '^coldstart: failed' "$BUNDLES/coldstart"
  v_load+=("$R_MS") v_mem+=("$R_KB")
  echo "run $i: baseline ${b_load[-1]} ms ${b_mem[-1]} kB, velum ${v_load[-1]} ms ${v_mem[-1]} kB"
done

# The numbers of the list in a report line: "scheme: sequential 1 2 3 ms, parallel 4 5 6 ms"
# gives "1 2 3" for "sequential", "messages batch: 7 8 9 ms" gives "7 8 9" for "batch:".
list_after() { sed -n "s/.*$1 \([0-9 ]*[0-9]\) ms.*/\1/p" <<<"$2" | head -1; }

echo "== ${FILES} files through the custom scheme (sequential, 8 at a time; 3 passes a run)"
for ((i = 1; i <= RUNS; i++)); do
  [[ "$PAIRS" == *" scheme "* ]] || break
  measure "$WORK/scheme-b$i.out" "$WORK/scheme-b$i.out" '^scheme: sequential' '^scheme: failed' "$BASELINE" scheme "$WORK/scheme/www" "$FILES" --quit-after "$TIMEOUT"
  line="$(grep -m1 '^scheme: ' "$WORK/scheme-b$i.out")"
  bs="$(list_after sequential "$line")" bp="$(list_after parallel "$line")"
  b_seq+=($bs) b_par+=($bp) b_smem+=("$R_KB")
  velum_run "scheme$i" "$WORK/scheme-v$i.log" '^scheme: sequential' '^scheme: failed' "$WORK/scheme"
  line="$(grep -m1 '^scheme: ' "$WORK/scheme-v$i.log")"
  vs="$(list_after sequential "$line")" vp="$(list_after parallel "$line")"
  v_seq+=($vs) v_par+=($vp) v_smem+=("$R_KB")
  echo "run $i: baseline sequential $bs, parallel $bp ms, ${b_smem[-1]} kB; velum sequential $vs, parallel $vp ms, ${v_smem[-1]} kB"
done

echo "== ${MESSAGES} fire-and-forget commands (3 streams of each kind a run)"
for ((i = 1; i <= RUNS; i++)); do
  [[ "$PAIRS" == *" messages "* ]] || break
  measure "$WORK/messages-b$i.out" "$WORK/messages-b$i.out" '^messages: [0-9 ]+ ms$' '^messages: failed' "$BASELINE" messages "$MESSAGES" --quit-after "$TIMEOUT"
  bm="$(list_after 'messages:' "$(grep -m1 '^messages: ' "$WORK/messages-b$i.out")")"
  b_msg+=($bm) b_mmem+=("$R_KB")
  velum_run "messages$i" "$WORK/messages-v$i.log" '^messages: done$' '^messages: failed' "$BUNDLES/messages"
  vs="$(list_after 'single:' "$(grep -m1 '^messages single: ' "$WORK/messages-v$i.log")")"
  vb="$(list_after 'batch:' "$(grep -m1 '^messages batch: ' "$WORK/messages-v$i.log")")"
  v_single+=($vs) v_batch+=($vb) v_mmem+=("$R_KB")
  echo "run $i: baseline raw $bm ms, ${b_mmem[-1]} kB; velum single $vs ms, batch $vb ms, ${v_mmem[-1]} kB"
done

# Medians and ratios of the pairs that ran.
median_or_dash() { if (($# == 0)); then echo "-"; else median "$@"; fi; }
min_or_dash() { if (($# == 0)); then echo "-"; else printf '%s\n' "$@" | sort -n | head -1; fi; }
show_ratio() {  # label a b op target: prints a/b against the target
  if [[ "$2" == "-" || "$3" == "-" ]]; then return; fi
  local r
  r="$(ratio "$2" "$3")"
  echo "ratio $1: $r (target $4 $5: $(verdict "$r" "$4" "$5"))"
}
m_bload="$(median_or_dash "${b_load[@]}")" m_vload="$(median_or_dash "${v_load[@]}")"
m_bmem="$(median_or_dash "${b_mem[@]}")" m_vmem="$(median_or_dash "${v_mem[@]}")"
m_bseq="$(median_or_dash "${b_seq[@]}")" m_vseq="$(median_or_dash "${v_seq[@]}")"
m_bpar="$(median_or_dash "${b_par[@]}")" m_vpar="$(median_or_dash "${v_par[@]}")"
m_bsmem="$(median_or_dash "${b_smem[@]}")" m_vsmem="$(median_or_dash "${v_smem[@]}")"
m_bmsg="$(median_or_dash "${b_msg[@]}")" m_vsingle="$(median_or_dash "${v_single[@]}")" m_vbatch="$(median_or_dash "${v_batch[@]}")"
m_bmmem="$(median_or_dash "${b_mmem[@]}")" m_vmmem="$(median_or_dash "${v_mmem[@]}")"

echo "== medians (cold start and memory: of ${RUNS} runs; scheme and messages: of every pass of ${RUNS} runs)"
echo "cold start: baseline ${m_bload} ms, velum ${m_vload} ms"
echo "peak memory after load: baseline ${m_bmem} kB, velum ${m_vmem} kB"
echo "scheme: baseline sequential ${m_bseq} ms, parallel ${m_bpar} ms; velum sequential ${m_vseq} ms, parallel ${m_vpar} ms"
echo "peak memory, scheme run: baseline ${m_bsmem} kB, velum ${m_vsmem} kB"
echo "messages: baseline raw ${m_bmsg} ms; velum single ${m_vsingle} ms, batch ${m_vbatch} ms"
echo "peak memory, messages run: baseline ${m_bmmem} kB, velum ${m_vmmem} kB"

show_ratio "scheme sequential, velum/baseline" "$m_vseq" "$m_bseq" '<=' 1.20
show_ratio "scheme parallel, velum/baseline" "$m_vpar" "$m_bpar" '<=' 1.20
# Rates: the raw rate is MESSAGES / baseline time, so rate ratios are time ratios inverted.
show_ratio "single-message rate, velum/raw" "$m_bmsg" "$m_vsingle" '>=' 0.85
show_ratio "batch rate, velum batch/raw single" "$m_bmsg" "$m_vbatch" '>=' 5.00
show_ratio "cold start, velum/baseline" "$m_vload" "$m_bload" '<=' 1.15
show_ratio "peak memory after load, velum/baseline" "$m_vmem" "$m_bmem" '<=' 1.10
show_ratio "peak memory, scheme run, velum/baseline" "$m_vsmem" "$m_bsmem" '<=' 1.10
show_ratio "peak memory, messages run, velum/baseline" "$m_vmmem" "$m_bmmem" '<=' 1.10

# The machine these run on is often shared: the fastest pass of each kind is
# the figure least disturbed by other work, printed next to the medians.
echo "== best passes (cold start: fastest run)"
show_ratio "best scheme sequential, velum/baseline" "$(min_or_dash "${v_seq[@]}")" "$(min_or_dash "${b_seq[@]}")" '<=' 1.20
show_ratio "best scheme parallel, velum/baseline" "$(min_or_dash "${v_par[@]}")" "$(min_or_dash "${b_par[@]}")" '<=' 1.20
show_ratio "best single-message rate, velum/raw" "$(min_or_dash "${b_msg[@]}")" "$(min_or_dash "${v_single[@]}")" '>=' 0.85
show_ratio "best batch rate, velum batch/raw single" "$(min_or_dash "${b_msg[@]}")" "$(min_or_dash "${v_batch[@]}")" '>=' 5.00
show_ratio "best cold start, velum/baseline" "$(min_or_dash "${v_load[@]}")" "$(min_or_dash "${b_load[@]}")" '<=' 1.15
