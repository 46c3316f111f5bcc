#!/usr/bin/env bash
# One `run -t` turn's peak resident memory, measured as bench/startup.sh and
# bench/codex_compare.sh measure it (`peaks_kib`: GNU time over repeated runs, the median),
# then where one run's resident memory is at exit: per mapped file and kind of mapping
# (code, read-only data, data, heap, stacks, anonymous), largest first.
# Goal: the peak at most 24 MiB.
#
#   bench/turn_memory.sh [BUILD_DIR]    # default: build-rel
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
. "$here/bench/turn_setup.sh"

turn_bench "$build"
turn_kib="$(peaks_kib "${PEAK_RUNS:-11}" "$exe" run -t hi)"

cc -O2 -shared -fPIC -o "$work/smaps_at_exit.so" "$here/bench/smaps_at_exit.c"
TOVAN_SMAPS_OUT="$work/smaps" LD_PRELOAD="$work/smaps_at_exit.so" "$exe" run -t hi >/dev/null
[ -s "$work/smaps" ] || { echo "turn_memory: nothing was written at exit" >&2; exit 1; }

python3 - "$work/smaps" "$turn_kib" <<'PY'
import collections, re, statistics, sys
runs = [int(k) for k in sys.argv[2].split(",")]
peak = statistics.median(runs) / 1024
verdict = "ok" if peak <= 24 else "OVER GOAL"
print(f"peak median {peak:.2f} MiB ({min(runs) / 1024:.2f}-{max(runs) / 1024:.2f}, {len(runs)} runs) ({verdict}: at most 24)")
rss = collections.Counter()
hwm = None
key = None
for line in open(sys.argv[1]):
    if line.startswith("VmHWM:"):
        hwm = int(line.split()[1])
    m = re.match(r"^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \S+\s*(.*)$", line)
    if m:
        perms, name = m.group(1), m.group(2).strip()
        kind = "code" if "x" in perms else ("data" if "w" in perms else "read-only")
        if name.startswith("[stack") or name == "":
            name = name or "[anonymous]"
        key = (name.split("/")[-1] if name.startswith("/") else name, kind)
    elif line.startswith("Rss:") and key:
        rss[key] += int(line.split()[1])
total = sum(rss.values())
print(f"the run below: peak {hwm / 1024:.1f} MiB (with the preloaded copier), resident at exit {total / 1024:.1f} MiB")
for (name, kind), kib in rss.most_common():
    if kib >= 64:
        print(f"{kib / 1024:7.2f} MiB  {kind:9} {name}")
print(f"{sum(k for k in rss.values() if k < 64) / 1024:7.2f} MiB  in mappings under 64 KiB each")
PY
