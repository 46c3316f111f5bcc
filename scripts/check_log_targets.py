#!/usr/bin/env python3
"""Fails when the log target table and the libraries' log target headers drift apart.

Each library that logs names its targets in one header, `include/tovan/<name>/log_target.hpp`;
the table under "Log targets" in docs/architecture/platform.md maps every target string to the
library folders whose header defines it, so that a log line leads to its code. Faults:

- a table row whose target no header defines, or whose folders are not the ones that do;
- a target a header defines that the table leaves out;
- a header constant that no other file of its library uses;
- product code that spells a target outside that header: a string constant holding one, or a
  log call given a literal target.

Usage: check_log_targets.py [SOURCE_ROOT]   (prints each fault; exit status 1 if any)
"""

import os
import re
import sys
from collections import defaultdict
from pathlib import Path

PRUNED = {"build", "third_party", "node_modules", ".git"}
TEST_FOLDERS = {"tests", "fuzz", "bench"}
HEADER = "log_target.hpp"
DOC = Path("docs/architecture/platform.md")
TARGET = r'tovan(?:_\w+)?(?:::\w+)*'
CONSTANT = re.compile(r'inline\s+constexpr\s+std::string_view\s+(\w+)\s*=\s*"([^"]*)"\s*;')
# A constant holding a target, wherever it sits: named a target, or a path with "::".
TARGET_CONSTANT = re.compile(r'constexpr\s+[\w:]+(?:\s*\*)?\s+(\w+)\s*=\s*"(' + TARGET + r')"\s*;')
# A log call whose target (one of its first three arguments) is a literal.
LOG_CALL = re.compile(
    r'(?:TOVAN_LOG_\w+|TOVAN_SPAN(?:_IN)?|\blog::(?:trace|debug|info|warn|error|event|span|enabled)|\blog_event)'
    r'\s*\(\s*(?:[^,;"()]*(?:\([^()]*\))?[^,;"()]*,\s*){0,2}"(' + TARGET + r')"')
ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|(.*)\|\s*$')


def walk(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in PRUNED]
        for f in files:
            if f.endswith((".cpp", ".hpp")):
                yield Path(folder, f).relative_to(root)


def library_folder(rel):
    """The folder of the library a source belongs to: the part before src/ or include/."""
    parts = rel.parts
    for mark in ("include", "src"):
        if mark in parts:
            return "/".join(parts[: parts.index(mark)])
    return None


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def read_table(root, faults):
    """{target: set of folders} from the table under the "Log targets" heading."""
    path = root / DOC
    if not path.exists():
        faults.append(f"{DOC}: missing")
        return {}
    rows, inside = {}, False
    for n, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("#"):
            inside = "log targets" in line.lower()
            continue
        m = ROW.match(line) if inside else None
        if not m:
            continue
        folders = set(re.findall(r"`([^`]+)`", m.group(2)))
        if m.group(1) in rows:
            faults.append(f"{DOC}:{n}: `{m.group(1)}` has two rows")
        rows[m.group(1)] = folders
    if not rows:
        faults.append(f"{DOC}: no log target table under a \"Log targets\" heading")
    return rows


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    defined = defaultdict(set)      # target -> folders whose header defines it
    constants = []                  # (header, folder, name)
    product = []
    for rel in sorted(walk(root)):
        if set(rel.parts) & TEST_FOLDERS or library_folder(rel) is None:
            continue
        product.append(rel)
        if rel.name == HEADER and rel.parent.parent.name == "tovan":
            folder = library_folder(rel)
            for name, target in CONSTANT.findall((root / rel).read_text()):
                defined[target].add(folder)
                constants.append((rel, folder, name))

    uses = defaultdict(str)
    for rel in product:
        text = strip_comments((root / rel).read_text(errors="replace"))
        if rel.name != HEADER:
            uses[library_folder(rel)] += text
            for m in TARGET_CONSTANT.finditer(text):
                if "::" not in m.group(2) and "target" not in m.group(1).lower():
                    continue
                faults.append(f"{rel}:{line_of(text, m.start())}: {m.group(1)} holds the log target "
                              f"\"{m.group(2)}\" outside the library's {HEADER}")
        for m in LOG_CALL.finditer(text):
            faults.append(f"{rel}:{line_of(text, m.start())}: a log call names the target \"{m.group(1)}\" "
                          f"as a literal; name it in the library's {HEADER}")

    for header, folder, name in constants:
        if not re.search(rf"\b{name}\b", uses[folder]):
            faults.append(f"{header}: {name} is used nowhere in {folder}")

    table = read_table(root, faults)
    for target, folders in sorted(table.items()):
        if target not in defined:
            faults.append(f"{DOC}: `{target}` is in the table, but no {HEADER} defines it")
        elif folders != defined[target]:
            faults.append(f"{DOC}: `{target}` is listed under {', '.join(sorted(folders)) or 'no folder'}, "
                          f"but defined in {', '.join(sorted(defined[target]))}")
    for target in sorted(set(defined) - set(table)):
        faults.append(f"{DOC}: `{target}` ({', '.join(sorted(defined[target]))}) is missing from the table")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
