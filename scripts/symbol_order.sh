#!/usr/bin/env bash
# Lists the functions of the program that `--version` and one `run -t` turn execute
# (callgrind, against the benchmark's stand-in provider), hottest first, into the order
# file that the optimised link places first (cmake/turn_symbol_order.txt).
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

work="$(mktemp -d)"
server_pid=""
cleanup() {
  turn_teardown
  rm -rf "$work"
}
trap cleanup EXIT
turn_setup "$build" "$work"

profile() {
  valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
    --dump-instr=no --callgrind-out-file="$work/cg.$1" "${@:2}" >/dev/null 2>"$work/vg.$1" ||
    { cat "$work/vg.$1" >&2; exit 1; }
}
profile version "$exe" --version
profile turn "$exe" run -t hi

# Each "fn=" record names a function that ran; the cost lines below it (position, then
# instructions) until the next record are its own cost. Only the program's own symbols
# can be ordered: records under other objects are skipped.
python3 - "$(readlink -f "$exe")" "$out" "$work"/cg.* <<'PY'
import os, sys
exe, out, files = sys.argv[1], sys.argv[2], sys.argv[3:]
cost = {}
for path in files:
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
        elif line.startswith(("cob=", "cfn=", "cfi=", "cfl=")):
            pass
# Hottest first, ties by name, so that the file changes only when the code does.
names = sorted((n for n in cost if not n.startswith("0x")), key=lambda n: (-cost[n], n))
with open(out, "w") as f:
    for n in names:
        f.write(n + "\n")
print(f"symbol_order: {len(names)} functions written to {out}", file=sys.stderr)
PY
