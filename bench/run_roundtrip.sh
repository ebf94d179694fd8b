#!/usr/bin/env bash
# Whole-process round trip: the velum binary running bench/roundtrip/bundle
# (10,000 sequential BridgeDemo.echo calls through velum.exec, then a burst of
# 10,000 sent at once) against echo_baseline, a bare WebKitGTK program doing
# the same echo with the same message shape, once answering by evaluated
# callback scripts and once through script-message replies. All run on one
# Xvfb display in this session, in turn, RUNS times each; the medians and
# their ratios are printed. Both pages also time the sequential round trips a
# hundred at a time: the first hundred (what start-up still costs) and the
# median hundred (the steady rate, without the start and the odd stall).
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

# Prints the baseline's milliseconds: "TOTAL FIRST BURST STEADY START". $1: extra option.
run_baseline() {
  local out
  if ! out="$(timeout -k 5 "$TIMEOUT" "$BASELINE" 10000 "$@" 2>"$WORK/baseline.err")"; then
    echo "run_roundtrip: echo_baseline failed:" >&2
    tail -5 "$WORK/baseline.err" >&2
    return 1
  fi
  sed -n 's/^baseline: \([0-9]*\) ms first \([0-9.]*\) burst \([0-9]*\) steady \([0-9.]*\) start \([0-9.]*\) ms$/\1 \2 \3 \4 \5/p' <<<"$out"
}

# Prints velum's milliseconds ("TOTAL FIRST BURST STEADY START"), read from the
# "roundtrip: N ms first F ms burst B ms steady S ms start T ms" line its page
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
  if [[ ! "$line" =~ ^roundtrip:\ ([0-9]+)\ ms\ first\ ([0-9.]+)\ ms\ burst\ ([0-9]+)\ ms\ steady\ ([0-9.]+)\ ms\ start\ ([0-9.]+)\ ms$ ]]; then
    echo "run_roundtrip: velum failed: ${line:-no roundtrip line}" >&2
    tail -5 "$log" >&2 2>/dev/null || true
    return 1
  fi
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]} ${BASH_REMATCH[5]}"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN {print (r <= t) ? "met" : "MISSED"}'; }

cb=(); cbf=(); cbb=(); rp=(); rpf=(); rpb=(); vl=(); vlf=(); vlb=(); cbs=(); rps=(); vls=(); cbt=(); rpt=(); vlt=()
# The three programs take turns in a rotating order (the first run starts with
# the callback baseline, the second with the reply baseline, the third with
# velum, and so on), so a machine that slows down or speeds up over the
# minutes of the bench favours none of them.
for ((i = 1; i <= RUNS; i++)); do
  for ((slot = 0; slot < 3; slot++)); do
    case $(((i - 1 + slot) % 3)) in
      0) read -r a af ab as at <<<"$(run_baseline)" ;;
      1) read -r r rf rb rs rt <<<"$(run_baseline --reply)" ;;
      2) read -r v vf vb vs vt <<<"$(run_velum "$i")" ;;
    esac
  done
  cb+=("$a"); cbf+=("$af"); cbb+=("$ab"); cbs+=("$as"); cbt+=("$at")
  rp+=("$r"); rpf+=("$rf"); rpb+=("$rb"); rps+=("$rs"); rpt+=("$rt")
  vl+=("$v"); vlf+=("$vf"); vlb+=("$vb"); vls+=("$vs"); vlt+=("$vt")
  echo "run $i: sequential callbacks ${a} ms, replies ${r} ms, velum ${v} ms;" \
       "burst ${ab} / ${rb} / ${vb} ms; first ${af} / ${rf} / ${vf} ms;" \
       "100 round trips, steady ${as} / ${rs} / ${vs} ms, start ${at} / ${rt} / ${vt} ms"
done

m_cb="$(median "${cb[@]}")"; m_rp="$(median "${rp[@]}")"; m_vl="$(median "${vl[@]}")"
b_cb="$(median "${cbb[@]}")"; b_rp="$(median "${rpb[@]}")"; b_vl="$(median "${vlb[@]}")"
f_cb="$(median "${cbf[@]}")"; f_vl="$(median "${vlf[@]}")"
echo "median sequential (10000 round trips): baseline callbacks ${m_cb} ms, baseline replies ${m_rp} ms, velum ${m_vl} ms"
r1="$(ratio "$m_vl" "$m_cb")"; r2="$(ratio "$m_vl" "$m_rp")"
echo "  velum / baseline callbacks: ${r1} (target <= 0.80: $(verdict "$r1" 0.80))"
echo "  velum / baseline replies:   ${r2} (target <= 1.05: $(verdict "$r2" 1.05))"
echo "median burst (10000 at once): baseline callbacks ${b_cb} ms, baseline replies ${b_rp} ms, velum ${b_vl} ms"
r3="$(ratio "$b_vl" "$b_cb")"
echo "  velum / baseline callbacks: ${r3} (target <= 0.70: $(verdict "$r3" 0.70))"
s_cb="$(median "${cbs[@]}")"; s_rp="$(median "${rps[@]}")"; s_vl="$(median "${vls[@]}")"
t_cb="$(median "${cbt[@]}")"; t_rp="$(median "${rpt[@]}")"; t_vl="$(median "${vlt[@]}")"
echo "median time of 100 sequential round trips: steady (the median hundred) callbacks ${s_cb} ms," \
     "replies ${s_rp} ms, velum ${s_vl} ms (velum / replies $(ratio "$s_vl" "$s_rp")); the first hundred" \
     "${t_cb} / ${t_rp} / ${t_vl} ms"
mean_vl="$(awk -v t="$m_vl" 'BEGIN {printf "%.3f", t / 10000}')"
r4="$(ratio "$f_vl" "$f_cb")"
echo "first round trip after deviceready: baseline ${f_cb} ms, velum ${f_vl} ms (ratio ${r4}, target <= 2: $(verdict "$r4" 2));" \
     "velum's mean round trip ${mean_vl} ms"
