#!/usr/bin/env bash
# Times whole runs of the program: `--version`, and one `run -t` turn against a local
# stand-in provider (median wall time by hyperfine, median peak resident memory by GNU time).
# Goals: `--version` under 6 ms median; the turn under 100 ms and at most 24 MiB.
#
#   bench/startup.sh [BUILD_DIR]     # default: build-rel (a Release build)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
command -v hyperfine >/dev/null || { echo "startup: hyperfine is missing (scripts/setup.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "startup: /usr/bin/time is missing (scripts/setup.sh)" >&2; exit 1; }
. "$here/bench/turn_setup.sh"

turn_bench "$build"

# Every shared library costs each start; the network library is opened only when needed.
echo "shared libraries at start: $(ldd "$exe" | wc -l)" >&2

hyperfine -N --warmup 5 --runs "${RUNS:-40}" --export-json "$work/times.json" \
  -n version "$exe --version" -n turn "$exe run -t hi" >&2

version_kib="$(peaks_kib "${PEAK_RUNS:-11}" "$exe" --version)"
turn_kib="$(peaks_kib "${PEAK_RUNS:-11}" "$exe" run -t hi)"

# The machine's load matters to the figures: it is printed with them.
load="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times.json" "$version_kib" "$turn_kib" "$load" "$(nproc)" <<'PY'
import json, statistics, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
kib = {"version": [int(k) for k in sys.argv[2].split(",")], "turn": [int(k) for k in sys.argv[3].split(",")]}
goals = {"version": (6.0, None), "turn": (100.0, 24.0)}
print(f"load average {sys.argv[4]} on {sys.argv[5]} processors")
for name in ("version", "turn"):
    median = times[name]["median"] * 1000
    sigma = times[name]["stddev"] * 1000
    peak = statistics.median(kib[name]) / 1024
    low, high = min(kib[name]) / 1024, max(kib[name]) / 1024
    ms_goal, mib_goal = goals[name]
    verdict = "ok" if median < ms_goal and (mib_goal is None or peak <= mib_goal) else "OVER GOAL"
    print(f"{name:8} median {median:7.2f} ms  sigma {sigma:6.2f} ms  "
          f"peak median {peak:6.2f} MiB ({low:.2f}-{high:.2f})  ({verdict})")
PY
