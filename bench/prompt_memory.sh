#!/usr/bin/env bash
# The peak resident memory of one `run -i` turn whose prompt is a 100 MB file, against the
# stand-in provider, measured as bench/turn_memory.sh measures a turn (`peaks_kib`: GNU time
# over repeated runs, the median), and as a multiple of the prompt's size.
# Goal: the peak under 3 times the prompt's size.
#
#   bench/prompt_memory.sh [BUILD_DIR]    # default: build-rel
#   PROMPT_MB=10 bench/prompt_memory.sh   # another size of prompt
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
. "$here/bench/turn_setup.sh"

turn_bench "$build"
size=$(( ${PROMPT_MB:-100} * 1000 * 1000 ))
# Lines of ordinary text, as a pasted log or document would be.
python3 - "$work/prompt.txt" "$size" <<'PY'
import sys
line = b"The quick brown fox jumps over the lazy dog while 42 clocks tick in a quiet room.\n"
size = int(sys.argv[2])
with open(sys.argv[1], "wb") as out:
    block = line * (1 << 16)
    while size > 0:
        out.write(block[:size])
        size -= len(block)
PY
prompt_kib="$(peaks_kib "${PEAK_RUNS:-3}" "$exe" run -i "$work/prompt.txt")"

python3 - "$prompt_kib" "$size" <<'PY'
import statistics, sys
runs = [int(k) * 1024 for k in sys.argv[1].split(",")]
size = int(sys.argv[2])
peak = statistics.median(runs)
ratio = peak / size
verdict = "ok" if ratio < 3 else "OVER GOAL"
print(f"prompt {size / 1e6:.0f} MB: peak median {peak / 2**20:.1f} MiB, {ratio:.2f} times the prompt "
      f"({min(runs) / 2**20:.1f}-{max(runs) / 2**20:.1f} MiB, {len(runs)} runs) ({verdict}: under 3 times)")
PY
