#!/usr/bin/env bash
# The peak resident memory of one `run -i` turn whose prompt is a large file, against the
# stand-in provider, measured as bench/turn_memory.sh measures a turn (`peaks_kib`: GNU time
# over repeated runs, the median), and as a multiple of the prompt's size. Two prompts:
#   - one of 100 MB, far past the model's context limit: the run refuses it (status 1,
#     before it is stored or sent);
#   - one of 20 MB with the context limit raised past it (TOVAN_CONTEXT_LIMIT): the run
#     stores it, sends it and takes the answer.
# A third turn's prompt is short: the stand-in model has the developer shell print a file
# of 50 MB (BENCH_TOOL_COMMAND, bench/startup_loopback.cpp), which the tool reads, saves
# and cuts to its tail for the model, and the model then answers.
# Goal: each peak under 3 times its prompt's (or the tool output's) size.
#
#   bench/prompt_memory.sh [BUILD_DIR]                        # default: build-rel
#   PROMPT_MB=10 FIT_MB=5 TOOL_MB=20 bench/prompt_memory.sh   # other sizes
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
. "$here/bench/turn_setup.sh"

turn_bench "$build"

# Lines of ordinary text, as a pasted log or document would be.
write_prompt() {
  python3 - "$1" "$2" <<'PY'
import sys
line = b"The quick brown fox jumps over the lazy dog while 42 clocks tick in a quiet room.\n"
size = int(sys.argv[2])
with open(sys.argv[1], "wb") as out:
    block = line * (1 << 16)
    while size > 0:
        out.write(block[:size])
        size -= len(block)
PY
}

report() {
  python3 - "$1" "$2" "$3" "${4:-prompt}" <<'PY'
import statistics, sys
runs = [int(k) * 1024 for k in sys.argv[2].split(",")]
size = int(sys.argv[3])
peak = statistics.median(runs)
ratio = peak / size
verdict = "ok" if ratio < 3 else "OVER GOAL"
print(f"{sys.argv[4]} {size / 1e6:.0f} MB {sys.argv[1]}: peak median {peak / 2**20:.1f} MiB, {ratio:.2f} times its size "
      f"({min(runs) / 2**20:.1f}-{max(runs) / 2**20:.1f} MiB, {len(runs)} runs) ({verdict}: under 3 times)")
PY
}

# The command, which must end with the status given first.
exits_with() {
  local want="$1" got=0
  shift
  "$@" || got=$?
  [ "$got" -eq "$want" ]
}

size=$(( ${PROMPT_MB:-100} * 1000 * 1000 ))
write_prompt "$work/prompt.txt" "$size"
refusal="$("$exe" run -i "$work/prompt.txt" 2>&1 >/dev/null)" && { echo "prompt: the run took the prompt" >&2; exit 1; }
case "$refusal" in
  *"more than the context limit"*) ;;
  *) echo "prompt: unexpected refusal: $refusal" >&2; exit 1 ;;
esac
refused_kib="$(peaks_kib "${PEAK_RUNS:-3}" bash -c "$(declare -f exits_with); exits_with 1 \"\$@\"" exits \
  "$exe" run -i "$work/prompt.txt")"
report "(refused)" "$refused_kib" "$size"

fit=$(( ${FIT_MB:-20} * 1000 * 1000 ))
write_prompt "$work/fit.txt" "$fit"
answered="$(TOVAN_CONTEXT_LIMIT=1000000000 "$exe" run -i "$work/fit.txt")"
case "$answered" in
  *Hello.*) ;;
  *) echo "prompt: unexpected answer: $answered" >&2; exit 1 ;;
esac
fit_kib="$(TOVAN_CONTEXT_LIMIT=1000000000 peaks_kib "${PEAK_RUNS:-3}" "$exe" run -i "$work/fit.txt")"
report "(answered, context limit raised)" "$fit_kib" "$fit"

tool=$(( ${TOOL_MB:-50} * 1000 * 1000 ))
write_prompt "$work/tool.txt" "$tool"
# A second stand-in, whose first answer is the shell call.
BENCH_TOOL_COMMAND="cat $work/tool.txt" "$build/bench/startup_loopback" >"$work/tool-url" &
tool_pid=$!
trap 'kill "$tool_pid" 2>/dev/null; turn_teardown; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/tool-url" ] && break
  sleep 0.05
done
tool_host="$(head -1 "$work/tool-url")"
[ -n "$tool_host" ] || { echo "prompt: the tool-calling stand-in did not start" >&2; exit 1; }
answered="$(OPENAI_HOST="$tool_host" TOVAN_MODE=auto "$exe" run -t "show the file")"
case "$answered" in
  *Hello.*) ;;
  *) echo "prompt: unexpected answer after the tool call: $answered" >&2; exit 1 ;;
esac
tool_kib="$(OPENAI_HOST="$tool_host" TOVAN_MODE=auto peaks_kib "${PEAK_RUNS:-3}" "$exe" run -t "show the file")"
report "(shell tool output, answered)" "$tool_kib" "$tool" "tool output"
