#!/usr/bin/env bash
# Lists the functions of the program that `--version` executes, then those that one
# `run -t` turn adds, then those that a resumed turn adds (callgrind, against the
# benchmark's stand-in provider), hottest first in each, then the read-only data objects
# the turn reads (lackey's memory trace),
# smallest first, into the order file that the optimised link places first
# (cmake/turn_symbol_order.txt).
#
#   scripts/symbol_order.sh [BUILD_DIR]    # default: build-rel (a Release build with -DTOVAN_BENCH=ON)
#
# Run it again when start-up code changes much; a stale list only packs less well.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
out="$here/cmake/turn_symbol_order.txt"
command -v valgrind >/dev/null || { echo "symbol_order: valgrind is missing" >&2; exit 1; }
. "$here/bench/turn_setup.sh"

turn_bench "$build"
# Valgrind reads no DWARF 5, which clang writes: it profiles a copy without the debug
# information, whose code and symbols are the program's own.
objcopy --strip-debug "$exe" "$work/tovan"
exe="$work/tovan"

profile() {
  valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
    --dump-instr=no --callgrind-out-file="$work/cg.$1" "${@:2}" >/dev/null 2>"$work/vg.$1" ||
    { cat "$work/vg.$1" >&2; exit 1; }
}
profile version "$exe" --version
profile turn "$exe" run -t hi
# A turn that resumes a stored conversation (the resumed-turn benchmark's 200 messages):
# what it runs beyond a new session's turn comes next, so that it too is packed.
resumed_root "$TOVAN_PATH_ROOT" 200 order-200
# Profiled on its second resume, as the benchmark times it: the first stores the session's
# extensions, which every later one reads back.
"$exe" run -n order-200 -r -t hi >/dev/null
profile resumed "$exe" run -n order-200 -r -t hi

# The cache lines of .rodata the two turns read: whole pages of it come into memory around
# each one, so the objects read are packed together as the functions are.
read -r ro_lo ro_size < <(readelf -SW "$exe" | awk '$2 == ".rodata" { print $4, $6 } $3 == ".rodata" { print $5, $7 }')
cc -O2 -o "$work/data_lines" "$here/bench/data_lines.c"
ro_hi="$(printf '%x' $((0x$ro_lo + 0x$ro_size)))"
for turn in "run -t hi" "run -n order-200 -r -t hi"; do
  # shellcheck disable=SC2086 # the turn's words
  valgrind --tool=lackey --trace-mem=yes --log-fd=9 "$exe" $turn 9>&1 >/dev/null 2>"$work/vg.lackey" |
    "$work/data_lines" "$ro_lo" "$ro_hi"
done >"$work/rodata_lines"
nm -S --defined-only -n "$exe" >"$work/symbols"

# Each "fn=" record names a function that ran; the cost lines below it (position, then
# instructions) until the next record are its own cost. Only the program's own symbols
# can be ordered: records under other objects are skipped.
python3 - "$(readlink -f "$exe")" "$out" "$work/rodata_lines" "$work/symbols" "$work"/cg.* <<'PY'
import bisect, os, sys
exe, out, lines_file, symbols_file, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
cost = {}
first = set()  # what `--version` runs: every command starts with it
turn = set()  # what a new session's turn runs
for path in files:
    version = path.endswith(".version")
    new_turn = path.endswith(".turn")
    ours = False
    fn = None
    in_call = False
    for line in open(path, errors="replace"):
        if line.startswith("ob="):
            ours = os.path.realpath(line[3:].strip()) == exe
        elif line.startswith("fn="):
            fn = line[3:].strip() if ours else None
            in_call = False
        elif line.startswith("calls="):
            in_call = True  # the next cost line is the call's inclusive cost, not fn's own
        elif fn and line[:1].isdigit():
            if in_call:
                in_call = False
                continue
            parts = line.split()
            if len(parts) >= 2:
                cost[fn] = cost.get(fn, 0) + int(parts[1])
                if version:
                    first.add(fn)
                if new_turn:
                    turn.add(fn)
        elif line.startswith(("cob=", "cfn=", "cfi=", "cfl=")):
            pass
# What every command runs first, then the turn's, then the resumed turn's; hottest first
# within each, ties by name, so that the file changes only when the code does.
def group(n):
    return 0 if n in first else 1 if n in turn else 2
names = sorted((n for n in cost if not n.startswith("0x")), key=lambda n: (group(n), -cost[n], n))

# Read-only objects holding a line that was read; smallest first, so that the small ones
# share pages and the large tables follow them.
objects = []
for line in open(symbols_file):
    parts = line.split()
    if len(parts) == 4 and parts[2] in "rRvV" and int(parts[1], 16) > 0:
        objects.append((int(parts[0], 16), int(parts[1], 16), parts[3]))
starts = [o[0] for o in objects]
read = {}
for line in open(lines_file):
    at = int(line, 16)
    i = bisect.bisect_right(starts, at + 63) - 1
    # The object may begin inside the line: take every object the line overlaps.
    while i >= 0 and objects[i][0] + objects[i][1] > at - 4096:
        start, size, name = objects[i]
        if start < at + 64 and start + size > at:
            read[name] = size
        i -= 1
data = sorted(read, key=lambda n: (read[n], n))
with open(out, "w") as f:
    for n in names + data:
        f.write(n + "\n")
print(f"symbol_order: {len(names)} functions and {len(data)} read-only objects written to {out}", file=sys.stderr)
PY
