#!/usr/bin/env bash
# The size of the stripped optimised program, in all and per part: its sections, then the
# largest things inside them found by their symbols (the embedded data, the packed grammars,
# the code of each library). Fails when the stripped program is over LIMIT_MIB (35).
#
#   bench/binary_size.sh [BUILD_DIR]    # default: build/release, built first when missing
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/release}"
if [ ! -x "$build/cli/tovan" ]; then
  "$here/scripts/build_program.sh" "$build" >&2
fi
program="$build/cli/tovan"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
strip -o "$work/tovan" "$program"
nm -S --size-sort -C "$program" >"$work/symbols" 2>/dev/null || true
size -A "$work/tovan" >"$work/sections"
# The code each source file brought, by the address ranges its debug information names
# (an optimised build carries it; GCC writes the ranges' table by default).
readelf --debug-dump=aranges "$program" >"$work/ranges" 2>/dev/null || true
readelf --debug-dump=info --dwarf-depth=1 "$program" 2>/dev/null |
  grep -E "Compilation Unit @ offset|DW_AT_name" >"$work/units" || true

python3 - "$work/tovan" "$work/sections" "$work/symbols" "${LIMIT_MIB:-35}" "$work/ranges" "$work/units" "$here" <<'PY'
import os, re, sys
program, sections_file, symbols_file, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
ranges_file, units_file, root = sys.argv[5], sys.argv[6], sys.argv[7]
MiB = 1024 * 1024
total = os.path.getsize(program)

print("sections of the stripped program:")
rows = []
for line in open(sections_file):
    m = re.match(r"^(\.\S+)\s+(\d+)\s+\d+", line)
    if m and int(m.group(2)) > 0:
        rows.append((int(m.group(2)), m.group(1)))
for size, name in sorted(rows, reverse=True)[:12]:
    print(f"  {name:24} {size / MiB:8.2f} MiB")

# Parts told apart by their symbols' names; the first pattern that matches wins.
parts = [
    ("ICU data", r"^icudt\d+_dat$"),
    ("grammars, packed", r"^tovan_grammar_\w+_packed$"),
    ("grammar tables and lexers", r"^(ts_(parse_table|small_parse_table|small_parse_table_map|lex_modes|symbol_names|symbol_metadata|field_names|field_map_slices|field_map_entries|alias_sequences|non_terminal_alias_map|parse_actions|primary_state_ids|external_scanner_states|external_scanner_symbol_map|supertype_map|supertype_symbols|symbol_map|reserved_words|lex|lex_keywords|character_set_\w+|external_scanner\w*)|tree_sitter_\w+_external_scanner_\w+|(sym|aux_sym|anon_sym|alias_sym)_\w+_character_set_\w+)$"),
    ("tokenizer data, packed", r"^tovan_o200k_base_packed$"),
    ("tokenizer tables", r"^tovan::tokenizer::data::"),
    ("model catalogue", r"^tovan_canonical_models_packed$|^tovan::canonical::(catalog::)?builtin_\w+_text\(\)::kText$|^tovan::canonical::detail::builtin_catalog_index\(\)::kIndex$"),
    ("page libraries, packed", r"^tovan_av_\w+_packed$"),
    ("ICU code", r"^(icu_\d+::|u\w+_\d+$)"),
]
sizes = {name: 0 for name, _ in parts}
sizes["other"] = 0
text_kinds = set("tTwW")
for line in open(symbols_file):
    m = re.match(r"^[0-9a-f]+ ([0-9a-f]+) (\S) (.+)$", line)
    if not m:
        continue
    size, kind, name = int(m.group(1), 16), m.group(2), m.group(3)
    for part, pattern in parts:
        if re.search(pattern, name):
            sizes[part] += size
            break
print("parts found by symbol:")
if not os.path.getsize(symbols_file):
    print("  (the program has no symbols: parts not told)")
for part, _ in parts:
    print(f"  {part:28} {sizes[part] / MiB:8.2f} MiB")
# Code per library: a source file's folder up to its src/ or include/, generated sources by
# their folder in the build tree, outside headers by their package.
names, unit = {}, None
for line in open(units_file):
    m = re.search(r"Compilation Unit @ offset (?:0x)?([0-9a-f]+):", line)
    if m:
        unit = int(m.group(1), 16)
        continue
    m = re.search(r"DW_AT_name\s*:.*?:\s*(\S+)\s*$", line) or re.search(r"DW_AT_name\s*:\s*(\S+)\s*$", line)
    if m and unit is not None and unit not in names:
        names[unit] = m.group(1)
def library(path):
    path = re.sub(r"^.*?/build/[^/]+/", "build/", path)
    path = os.path.relpath(path, root) if path.startswith("/") and path.startswith(root) else path
    path = re.sub(r"^/work/tree/", "", path)
    m = re.match(r"^(.*?)/(src|include|tools)/", path)
    if m:
        return m.group(1)
    m = re.match(r"^(.*)/node_modules/([^/]+)/", path)
    if m:
        return "npm " + m.group(2)
    return os.path.dirname(path) or path
code, unit = {}, None
for line in open(ranges_file):
    m = re.search(r"Offset into \.debug_info:\s+(?:0x)?([0-9a-f]+)", line)
    if m:
        unit = int(m.group(1), 16)
        continue
    m = re.match(r"^\s+(?:0x)?([0-9a-f]{8,})\s+(?:0x)?([0-9a-f]{8,})\s*$", line)
    if m and unit is not None and int(m.group(1), 16):
        part = library(names.get(unit, "?"))
        code[part] = code.get(part, 0) + int(m.group(2), 16)
if code:
    print("code per library, by the debug information's ranges (outside archives have none):")
    for part, size in sorted(code.items(), key=lambda kv: -kv[1])[:int(os.environ.get("TOP", "30"))]:
        print(f"  {part:40} {size / MiB:8.2f} MiB")
    print(f"  {'all of them':40} {sum(code.values()) / MiB:8.2f} MiB")
verdict = "ok" if total <= limit * MiB else "OVER GOAL"
print(f"stripped program {total / MiB:.2f} MiB, goal at most {limit:g} MiB ({verdict})")
sys.exit(0 if total <= limit * MiB else 1)
PY
