#!/usr/bin/env python3
"""Fails on a hand-written pass-through of a failed std::expected.

A failure is passed on with `TOVAN_TRY`, `TOVAN_TRY_VOID`, `TOVAN_CO_TRY` or
`TOVAN_CO_TRY_VOID` (platform/base/include/tovan/base/try.hpp). This check finds the
hand-written form of the same thing, an `if` whose condition is `!x` (or
`!x.has_value()`, after an optional init-statement) and whose whole branch is

    return std::unexpected(x.error());        // or co_return; or std::move(x.error()),
                                              // std::move(x).error(), unexpected<E>{...}

A branch that does more (logs, cleans up, maps the error to another one) is not a
pass-through and is left alone. Comments and literals are read blanked out.

Every C++ file below the source root counts, tests included, the build, third-party and
node_modules folders left out. Known exceptions are listed in
scripts/error_passing_allow.txt, one `path:name` a line with its reason after `#`; an entry
that no longer matches fails too, so that the list only shrinks.

Usage: check_error_passing.py [SOURCE_ROOT] [--allow FILE]
       (prints each pass-through; exit status 1 if any)
"""

import argparse
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_function_length import blank, read_allowed, report  # noqa: E402

PRUNED = {"build", "third_party", "node_modules", ".git"}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".inc", ".ipp"}
IF = re.compile(r"\bif\s*\(")
NEGATED = re.compile(r"\s*!\s*([A-Za-z_]\w*)(?:\s*\.\s*has_value\s*\(\s*\))?\s*")
RETURN = re.compile(r"\s*(co_return|return)\s+std\s*::\s*unexpected\s*(?:<[^;{}()]*>)?\s*([({])")
OPEN = {"(": ")", "[": "]", "{": "}"}


def closing(text, i):
    """Index just past the bracket that closes the one at text[i]."""
    stack = []
    for k in range(i, len(text)):
        ch = text[k]
        if ch in OPEN:
            stack.append(OPEN[ch])
        elif ch in ")]}":
            if not stack or stack.pop() != ch:
                return -1
            if not stack:
                return k + 1
    return -1


def split_top(text, sep):
    """text split at each `sep` outside brackets."""
    parts, depth, last = [], 0, 0
    for k, ch in enumerate(text):
        if ch in OPEN:
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == sep and depth == 0:
            parts.append(text[last:k])
            last = k + 1
    parts.append(text[last:])
    return parts


def passes_error_of(arg, name):
    """True when `arg` is the error of `name` itself, moved or not."""
    flat = re.sub(r"\s+", "", arg)
    return flat in {f"{name}.error()", f"std::move({name}.error())", f"std::move({name}).error()"}


def pass_throughs(text):
    """Yields one dict per hand-written pass-through in `text` (already blanked):

    name, keyword (return or co_return), start and end of the whole `if` statement,
    init (the init-statement's text or None), and whether an `else` follows.
    """
    for m in IF.finditer(text):
        cond_open = m.end() - 1
        cond_end = closing(text, cond_open)
        if cond_end < 0:
            continue
        parts = split_top(text[cond_open + 1:cond_end - 1], ";")
        if len(parts) > 2:
            continue
        negated = NEGATED.fullmatch(parts[-1])
        if not negated:
            continue
        name = negated.group(1)
        k = cond_end
        while k < len(text) and text[k].isspace():
            k += 1
        braced = k < len(text) and text[k] == "{"
        body_start = k + 1 if braced else k
        ret = RETURN.match(text, body_start)
        if not ret:
            continue
        arg_end = closing(text, ret.end() - 1)
        if arg_end < 0 or not passes_error_of(text[ret.end():arg_end - 1], name):
            continue
        tail = re.compile(r"\s*;\s*\}" if braced else r"\s*;").match(text, arg_end)
        if not tail:
            continue
        end = tail.end()
        follows = re.compile(r"\s*else\b").match(text, end)
        yield {"name": name, "keyword": ret.group(1), "start": m.start(), "end": end,
               "init": parts[0] if len(parts) == 2 else None, "else": bool(follows)}


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in PRUNED)
        for f in sorted(files):
            if Path(f).suffix in SOURCE_SUFFIXES:
                yield Path(folder, f).relative_to(root)


def found(root):
    """[(path, line, name)] for each pass-through below root."""
    out = []
    for rel in sources(root):
        text = blank((root / rel).read_text(errors="replace"))
        for hit in pass_throughs(text):
            out.append((rel.as_posix(), text.count("\n", 0, hit["start"]) + 1, hit["name"]))
    return out


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("root", nargs="?", default=str(here.parent))
    parser.add_argument("--allow", default=None)
    args = parser.parse_args()
    root = Path(args.root)
    allow = Path(args.allow) if args.allow else root / "scripts" / "error_passing_allow.txt"
    allowed = read_allowed(allow)
    faults, seen = [], set()
    for path, line, name in found(root):
        key = f"{path}:{name}"
        seen.add(key)
        if key not in allowed:
            faults.append(f"{path}:{line}: `{name}` is passed on by hand; use TOVAN_TRY / TOVAN_TRY_VOID "
                          "(or the TOVAN_CO_ forms)")
    for key in sorted(allowed - seen):
        faults.append(f"{allow.name}: {key} is no longer a hand-written pass-through; remove it from the list")
    return report("check_error_passing", faults)


if __name__ == "__main__":
    sys.exit(main())
