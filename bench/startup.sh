#!/usr/bin/env bash
# Times whole runs of the program: `--version`, and one `run -t` turn against a local
# stand-in provider (median wall time by hyperfine, peak resident memory by GNU time).
# Goals: `--version` under 6 ms median; the turn under 100 ms and 25 MiB.
#
#   bench/startup.sh [BUILD_DIR]     # default: build-rel (a Release build)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
exe="$build/cli/tovan"
provider="$build/bench/startup_loopback"
for f in "$exe" "$provider"; do
  [ -x "$f" ] || { echo "startup: $f is missing (configure with -DTOVAN_BENCH=ON and build it)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "startup: hyperfine is missing (scripts/setup.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "startup: /usr/bin/time is missing (scripts/setup.sh)" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$provider" >"$work/url" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/url" ] && break
  sleep 0.05
done
url="$(head -1 "$work/url")"
[ -n "$url" ] || { echo "startup: the stand-in provider did not start" >&2; exit 1; }

export TOVAN_PATH_ROOT="$work/root" OPENAI_HOST="$url" OPENAI_API_KEY=sk-bench \
  TOVAN_PROVIDER=openai TOVAN_MODEL=gpt-4o TOVAN_DISABLE_SESSION_NAMING=true NO_COLOR=1
unset TOVAN_LOG TOVAN_MODE
mkdir -p "$TOVAN_PATH_ROOT/config"
printf 'TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n' >"$TOVAN_PATH_ROOT/config/config.yaml"

# The turn must really answer before it is timed.
out="$("$exe" run -t hi)" || { echo "startup: the turn failed: $out" >&2; exit 1; }
case "$out" in *Hello.*) ;; *) echo "startup: unexpected answer: $out" >&2; exit 1 ;; esac

# Every shared library costs each start; the network library is opened only when needed.
echo "shared libraries at start: $(ldd "$exe" | wc -l)" >&2

hyperfine -N --warmup 5 --runs "${RUNS:-40}" --export-json "$work/times.json" \
  -n version "$exe --version" -n turn "$exe run -t hi" >&2

peak_kib() {
  local best=0 kib
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$work/kib" "$@" >/dev/null 2>&1 || true
    kib="$(tail -1 "$work/kib")"
    [ "$kib" -gt "$best" ] && best="$kib"
  done
  echo "$best"
}
version_kib="$(peak_kib "$exe" --version)"
turn_kib="$(peak_kib "$exe" run -t hi)"

# The machine's load matters to the figures: it is printed with them.
load="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times.json" "$version_kib" "$turn_kib" "$load" "$(nproc)" <<'PY'
import json, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
kib = {"version": int(sys.argv[2]), "turn": int(sys.argv[3])}
goals = {"version": (6.0, None), "turn": (100.0, 25.0)}
print(f"load average {sys.argv[4]} on {sys.argv[5]} processors")
for name in ("version", "turn"):
    median = times[name]["median"] * 1000
    sigma = times[name]["stddev"] * 1000
    peak = kib[name] / 1024
    ms_goal, mib_goal = goals[name]
    verdict = "ok" if median < ms_goal and (mib_goal is None or peak < mib_goal) else "OVER GOAL"
    print(f"{name:8} median {median:7.2f} ms  sigma {sigma:6.2f} ms  peak {peak:6.2f} MiB  ({verdict})")
PY
