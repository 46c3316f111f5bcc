#!/usr/bin/env python3
"""Fails when a dependency points up the rooms.

The rooms are the top folders, in the order the top CMakeLists.txt adds them, bottom to
top. A CMake target belongs to the room of the CMakeLists.txt that declares it, a source
file to the room it sits in. Three things fail:

- a target that links a target of a higher room (`tovan_library` DEPS and PRIVATE_DEPS,
  `tovan_tests`, `tovan_fuzzer`, `tovan_benchmark` and `target_link_libraries`);
- a source file that includes a public header of a higher room;
- a header folder `include/tovan/<name>/` that more than one library folder fills, so
  that an include path no longer says which library it comes from;
- a library that links a library of its own room which that room's CMakeLists.txt
  lists after it (a room reads bottom to top, as the rooms do).

The test helpers of `testing/` are for test programs, fuzz targets and benchmarks only.

Usage: check_layering.py [SOURCE_ROOT]   (prints each fault; exit status 1 if any)
"""

import os
import re
import sys
from pathlib import Path

TEST_ROOM = "testing"
TEST_COMMANDS = {"tovan_tests", "tovan_fuzzer", "tovan_benchmark"}
TEST_FOLDERS = {"tests", "fuzz", "bench"}
PRUNED = {"build", "third_party", "node_modules", ".git"}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".cc", ".inc"}
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE"}
ARG_KEYWORDS = {"NAME", "SOURCES", "DEPS", "PRIVATE_DEPS", "RESOURCE_LOCK", "STATIC"}
COMMAND = re.compile(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](tovan/[^/>"]+)/', re.M)


def walk(root):
    """Every file below root, the pruned folders left out, as paths relative to root."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in PRUNED]
        for f in files:
            yield Path(folder, f).relative_to(root)


def strip_comments(text):
    out = []
    for line in text.splitlines():
        quoted = False
        for i, ch in enumerate(line):
            if ch == '"':
                quoted = not quoted
            elif ch == "#" and not quoted:
                line = line[:i]
                break
        out.append(line)
    return "\n".join(out)


def commands(text):
    """Yields (name, [words]) for each command call, nested parentheses kept inside."""
    text = strip_comments(text)
    pos = 0
    while m := COMMAND.search(text, pos):
        depth, i, quoted = 1, m.end(), False
        while i < len(text) and depth:
            if text[i] == '"' and text[i - 1] != "\\":
                quoted = not quoted
            elif not quoted:
                depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        words = re.findall(r'"[^"]*"|[^\s()]+', text[m.end():i - 1])
        yield m.group(1), [w.strip('"') for w in words]
        pos = i


def keyword_lists(words, keywords):
    out, current = {}, None
    for w in words:
        if w in keywords:
            current = w
            out.setdefault(w, [])
        elif current is not None:
            out[current].append(w)
    return out


def read_order(root):
    top = (root / "CMakeLists.txt").read_text()
    m = re.search(r"foreach\(dir ([^)]*)\)\s*\n\s*if\(EXISTS", top)
    if not m:
        raise SystemExit("check_layering: the room order was not found in the top CMakeLists.txt")
    return m.group(1).split()


def read_graph(root, files):
    """Targets {name: (room, command)} and edges [(from, to, file)]."""
    targets, edges = {}, []
    for rel in files:
        if rel.name != "CMakeLists.txt" or len(rel.parts) < 2:
            continue
        room = rel.parts[0]
        for name, words in commands((root / rel).read_text()):
            if name in {"tovan_library"} | TEST_COMMANDS:
                args = keyword_lists(words, ARG_KEYWORDS)
                target = (args.get("NAME") or [None])[0]
                if target:
                    targets[target] = (room, name)
                    edges += [(target, d, str(rel)) for d in args.get("DEPS", []) + args.get("PRIVATE_DEPS", [])]
            elif name in {"add_library", "add_executable"} and words:
                targets.setdefault(words[0], (room, name))
            elif name == "target_link_libraries" and words:
                edges += [(words[0], d, str(rel)) for d in words[1:] if d not in LINK_KEYWORDS]
    return targets, edges


def declaration_order(root, room):
    """The room's targets {name: (position, folder)} in the order CMake declares them: each
    file's commands in turn, a folder named by tovan_subdirectories or add_subdirectory
    read where it is named."""
    order = []

    def visit(folder):
        path = root / folder / "CMakeLists.txt"
        if not path.is_file():
            return
        for name, words in commands(path.read_text()):
            if name == "tovan_subdirectories":
                for sub in words:
                    visit(folder / sub)
            elif name == "add_subdirectory" and words and "$" not in words[0]:
                visit(folder / words[0])
            elif name in {"tovan_library"} | TEST_COMMANDS:
                target = (keyword_lists(words, ARG_KEYWORDS).get("NAME") or [None])[0]
                if target:
                    order.append((target, folder))
            elif name in {"add_library", "add_executable"} and words:
                order.append((words[0], folder))

    visit(Path(room))
    return {target: (i, folder) for i, (target, folder) in enumerate(order)}


def faults(root):
    order = read_order(root)
    level = {room: i for i, room in enumerate(order)}
    files = [f for f in walk(root) if f.parts[0] in level]
    out = []

    def judge(where, what, src_room, dst_room, is_test):
        if src_room == dst_room:
            return
        if dst_room == TEST_ROOM:
            if not is_test and src_room != TEST_ROOM:
                out.append(f"{where}: {what}, but {TEST_ROOM}/ is for tests only")
        elif level[dst_room] > level[src_room]:
            out.append(f"{where}: {what}, but {src_room}/ is below {dst_room}/")

    targets, edges = read_graph(root, files)
    for src, dst, where in edges:
        if src in targets and dst in targets:
            room, kind = targets[src]
            judge(where, f"{src} links {dst}", room, targets[dst][0], kind in TEST_COMMANDS)

    positions = {room: declaration_order(root, room) for room in order}
    for src, dst, where in edges:
        if src not in targets or dst not in targets or targets[src][1] not in {"tovan_library", "add_library"}:
            continue
        room = targets[src][0]
        at = positions[room]
        if targets[dst][0] == room and src in at and dst in at and at[dst][1] != at[src][1] and at[dst] > at[src]:
            out.append(f"{where}: {src} links {dst}, which {room}/ lists after it")

    owners = {}
    for rel in files:
        parts = rel.parts
        if "include" in parts:
            i = parts.index("include")
            if len(parts) > i + 3 and parts[i + 1] == "tovan":
                owners.setdefault(f"tovan/{parts[i + 2]}", set()).add(Path(*parts[:i]))
    for folder, libs in sorted(owners.items()):
        if len(libs) > 1:
            out.append(f"{folder}/ is filled by several libraries: " + ", ".join(sorted(map(str, libs))))

    for rel in files:
        if rel.suffix not in SOURCE_SUFFIXES:
            continue
        is_test = bool(TEST_FOLDERS & set(rel.parts[1:-1]))
        for folder in set(INCLUDE.findall((root / rel).read_text(errors="replace"))):
            for lib in owners.get(folder, ()):
                judge(str(rel), f"includes {folder}/ of {lib}", rel.parts[0], lib.parts[0], is_test)
    return sorted(set(out))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    found = faults(root)
    for line in found:
        print(line)
    if found:
        print(f"check_layering: {len(found)} fault(s) against the room order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
