#!/usr/bin/env bash
# One turn resumed on a long session, against the stand-in provider: sessions of 200, 2,000,
# 20,000 and 200,000 messages (bench/session_file.py) are imported through `session
# import`, each under a fresh TOVAN_PATH_ROOT, and `run -n NAME -r -t` is timed on each
# (median wall time by hyperfine, median peak resident memory by GNU time) beside a turn of
# a new session. The session's file (the export that was imported) sets the scale.
# Goals: at 20,000 messages the turn within 0.5 s; the peak at most 4 times the export's
# size above the new session's turn; the time above that turn growing no faster than the
# history.
#
# Compaction and the summaries of old tool calls are off (`resumed_root`).
#
#   bench/resumed_turn.sh [BUILD_DIR]     # default: build-rel (a Release build)
#   SIZES="200 2000" RUNS=5 bench/resumed_turn.sh
#   RUNS_LARGE=5 (20,000 messages and more), RUNS_HUGE=3 (200,000 and more)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
command -v hyperfine >/dev/null || { echo "resumed_turn: hyperfine is missing (scripts/setup.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "resumed_turn: /usr/bin/time is missing (scripts/setup.sh)" >&2; exit 1; }
. "$here/bench/turn_setup.sh"

turn_bench "$build"
base_root="$TOVAN_PATH_ROOT"


# The turn of a new session: the base each resumed turn is set against.
hyperfine -N --warmup 3 --runs "${RUNS:-15}" --export-json "$work/base.json" -n base "$exe run -t hi" >&2
base_kib="$(peaks_kib "${PEAK_RUNS:-7}" "$exe" run -t hi)"
lines=("base 0 0 0 $work/base.json $base_kib")

for count in ${SIZES:-200 2000 20000 200000}; do
  name="bench-$count"
  resumed_root "$base_root" "$count" "$name"
  db="$(find "$TOVAN_PATH_ROOT" -name sessions.db | head -1)"
  [ -n "$db" ] || { echo "resumed_turn: no session store under $TOVAN_PATH_ROOT" >&2; exit 1; }
  # The stored history: each message's content and metadata as the store holds them.
  stored="$(python3 -c 'import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT count(*), sum(length(CAST(content_json AS BLOB)) + length(CAST(coalesce(metadata_json, \x27\x27) AS BLOB))) FROM messages").fetchone()
print(row[0], row[1])' "$db")"
  out="$("$exe" run -n "$name" -r -t hi)" || { echo "resumed_turn: the turn failed: $out" >&2; exit 1; }
  case "$out" in *Hello.*) ;; *) echo "resumed_turn: unexpected answer: $out" >&2; exit 1 ;; esac
  export_bytes="$(stat -c %s "$work/$name.json")"
  runs="${RUNS:-15}"
  [ "$count" -ge 20000 ] && runs="${RUNS_LARGE:-5}"
  [ "$count" -ge 200000 ] && runs="${RUNS_HUGE:-3}"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/$count.json" -n "$count" \
    "$exe run -n $name -r -t hi" >&2
  peak_runs="${PEAK_RUNS:-7}"
  [ "$count" -ge 200000 ] && peak_runs="${PEAK_RUNS_HUGE:-3}"
  kib="$(peaks_kib "$peak_runs" "$exe" run -n "$name" -r -t hi)"
  lines+=("$count $stored $export_bytes $work/$count.json $kib")
done

load="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$load" "$(nproc)" "${lines[@]}" <<'PY'
import json, statistics, sys
print(f"load average {sys.argv[1]} on {sys.argv[2]} processors")
rows = []
for line in sys.argv[3:]:
    name, messages, history, exported, times, kib = line.split(" ")
    result = json.load(open(times))["results"][0]
    peak = statistics.median(int(k) for k in kib.split(",")) / 1024
    rows.append((name, int(messages), int(history) / (1024 * 1024), result["median"] * 1000, peak,
                 int(exported) / (1024 * 1024)))
base = rows[0]
print(f"{'turn':>6} {'messages':>9} {'history':>10} {'export':>10} {'median':>10} {'peak':>10} {'(peak-base)/export':>19} {'ms/MiB above base':>18}")
for name, messages, history, ms, peak, exported in rows:
    if name == "base":
        print(f"{'new':>6} {'-':>9} {'-':>10} {'-':>10} {ms:7.1f} ms {peak:6.1f} MiB")
        continue
    growth = (peak - base[4]) / exported
    per_mib = (ms - base[3]) / history
    verdict = "ok" if growth <= 4 else "OVER GOAL"
    timing = ""
    if messages == 20000:
        timing = " (ok: within 0.5 s)" if ms <= 500 else " (OVER GOAL: 0.5 s)"
    print(f"{name:>6} {messages:>9} {history:6.2f} MiB {exported:6.2f} MiB {ms:7.1f} ms {peak:6.1f} MiB {growth:13.2f} ({verdict}) {per_mib:12.1f}{timing}")
# Time above the base per MiB of history must not rise with the history.
resumed = [r for r in rows if r[0] != "base"]
if len(resumed) >= 2:
    first, last = resumed[-2], resumed[-1]
    ratio_history = last[2] / first[2]
    ratio_time = (last[3] - base[3]) / max(first[3] - base[3], 1e-9)
    verdict = "ok" if ratio_time <= ratio_history * 1.1 else "OVER GOAL"
    print(f"time above base grew {ratio_time:.1f} times for {ratio_history:.1f} times the history ({verdict})")
PY
