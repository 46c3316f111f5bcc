#!/usr/bin/env python3
"""Fails when a function body in the product's C++ runs over the line limit.

The product's C++ is every source file in the rooms the top CMakeLists.txt adds, the
test programs, fuzz targets, benchmarks and test doubles left out (any folder named
`tests`, `fuzz`, `bench` or `testing`). A body counts from the line of its opening brace
to the line of its closing brace; a lambda or local class counts inside the function
that holds it, and a lambda at namespace scope counts on its own.

The brace matcher reads the text with comments, string and character literals (raw ones
too) blanked out, and keeps only the first branch of each `#if`, so that both branches of
a conditional signature do not open two bodies.

Known exceptions are listed in scripts/function_length_allow.txt, one `path:function` a
line (`#` starts a comment); an entry that no longer matches a long function fails too,
so that the list only shrinks.

Usage: check_function_length.py [SOURCE_ROOT] [--allow FILE] [--limit N]
       (prints each long function; exit status 1 if any)
"""

import argparse
import os
import re
import sys
from pathlib import Path

LIMIT = 150
EXCLUDED_FOLDERS = {"tests", "fuzz", "bench", "testing"}
PRUNED = {"build", "third_party", "node_modules", ".git"}
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".cc", ".inc", ".ipp"}
IDENT = re.compile(r"[A-Za-z_]\w*")
# Words that may stand between a parameter list and its body.
QUALIFIERS = {"const", "volatile", "noexcept", "override", "final", "mutable",
              "constexpr", "consteval", "static", "try", "throw"}
SCOPE_WORDS = re.compile(r"\b(namespace|class|struct|union|enum|extern)\b")
CONTROL_WORDS = {"if", "for", "while", "switch", "catch", "return", "co_return",
                 "co_await", "co_yield", "sizeof", "decltype", "alignas", "noexcept",
                 "requires", "__attribute__", "static_assert", "typeid"}


def blank(text):
    """The text with comments and literals replaced by spaces, newlines kept."""
    out = list(text)
    i, n = 0, len(text)

    def wipe(a, b):
        for k in range(a, min(b, n)):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        ch = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif ch == '"':
            raw = re.search(r'(?:\b(?:u8|u|U|L)?R)$', text[max(0, i - 3):i])
            if raw:
                m = re.compile(r'"([^()\\\s]{0,16})\(').match(text, i)
                if m:
                    end = text.find(")" + m.group(1) + '"', m.end())
                    j = n if end < 0 else end + len(m.group(1)) + 2
                    wipe(i, j)
                    i = j
                    continue
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            wipe(i, j + 1)
            i = j + 1
        elif ch == "'":
            # A digit separator (1'000) is not a character literal.
            if i > 0 and text[i - 1].isalnum() and not re.search(r"\b(?:u8|u|U|L)$", text[max(0, i - 2):i]):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            wipe(i, j + 1)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def drop_preprocessor(text):
    """Blanks directive lines and every branch of an `#if` after its first."""
    lines = text.split("\n")
    skipping = []  # per open #if: whether this branch is blanked
    continued = False
    for k, line in enumerate(lines):
        directive = continued or line.lstrip().startswith("#")
        if directive:
            word = re.match(r"\s*#\s*(\w+)", line)
            word = word.group(1) if word and not continued else ""
            if word in {"if", "ifdef", "ifndef"}:
                skipping.append(False)
            elif word in {"elif", "else", "elifdef", "elifndef"} and skipping:
                skipping[-1] = True
            elif word == "endif" and skipping:
                skipping.pop()
            continued = line.rstrip().endswith("\\")
            lines[k] = ""
        elif any(skipping):
            lines[k] = ""
    return "\n".join(lines)


def groups(head):
    """Top-level (…), […] and {…} groups of head as (open, close, char) triples."""
    out, stack = [], []
    for i, ch in enumerate(head):
        if ch in "([{":
            stack.append((i, ch))
        elif ch in ")]}" and stack:
            start, opener = stack.pop()
            if not stack:
                out.append((start, i, opener))
    return out


def strip_qualifiers(tail):
    """The tail after a parameter list without its leading qualifiers."""
    while True:
        tail = tail.strip()
        m = IDENT.match(tail)
        if m and m.group() in QUALIFIERS:
            tail = tail[m.end():].lstrip()
            if tail.startswith("("):
                depth = 0
                for i, ch in enumerate(tail):
                    depth += {"(": 1, ")": -1}.get(ch, 0)
                    if depth == 0:
                        tail = tail[i + 1:]
                        break
            continue
        if tail.startswith("&&"):
            tail = tail[2:]
            continue
        if tail.startswith("&"):
            tail = tail[1:]
            continue
        if tail.startswith("[["):
            end = tail.find("]]")
            tail = tail[end + 2:] if end >= 0 else ""
            continue
        return tail


def ends_a_body(tail):
    """Whether what follows a parameter list lets a body start."""
    tail = strip_qualifiers(tail)
    if not tail or tail.startswith("->") or tail.startswith("requires"):
        return True
    if tail.startswith(":") and not tail.startswith("::"):
        # A constructor's initializer list: the body starts after a complete item;
        # a brace right after a member's name is that member's initializer.
        return tail.rstrip().endswith((")", "}"))
    return False


def qualified_name(before):
    """The function's name from the text before its parameter list."""
    before = before.rstrip()
    m = re.search(r"operator\s*(\(\s*\)|\[\s*\]|\"\"\s*\w+|[^\w\s(]+|\w[\w\s:<>*&]*?)\s*$", before)
    if m:
        op = re.sub(r"\s+", "", m.group(1))
        start = m.start()
        name = "operator" + op if not op[:1].isalpha() else "operator " + op
    else:
        m = re.search(r"~?[A-Za-z_]\w*$", before)
        if not m:
            return None
        start, name = m.start(), m.group()
    # Qualifiers before it: `A::B<T>::`.
    prefix = before[:start]
    parts = []
    while True:
        q = re.search(r"([A-Za-z_]\w*)\s*(<[^;{}()]*>)?\s*::\s*$", prefix)
        if not q:
            break
        parts.insert(0, q.group(1))
        prefix = prefix[:q.start()]
    return "::".join(parts + [name])


def classify(head):
    """('function', name), ('scope', class name or None) or ('data', None) for a brace."""
    tops = groups(head)
    # A lambda: [captures] <template params>? (params)? qualifiers {.
    for k in range(len(tops) - 1, -1, -1):
        start, close, ch = tops[k]
        if ch != "[" or head[start:start + 2] == "[[":
            continue
        before = head[:start].rstrip()
        if before and (before[-1].isalnum() or before[-1] in "_)]>"):
            continue  # a subscript, not a capture list
        rest = head[close + 1:].lstrip()
        if rest.startswith("<"):
            depth = 0
            for i, c in enumerate(rest):
                depth += {"<": 1, ">": -1}.get(c, 0)
                if depth == 0:
                    rest = rest[i + 1:].lstrip()
                    break
        if rest.startswith("("):
            sub = groups(rest)
            if not sub:
                continue
            rest = rest[sub[0][1] + 1:]
        if ends_a_body(rest) and not rest.strip().startswith(":"):
            var = re.search(r"([A-Za-z_]\w*)\s*(?:\{|=)\s*$", before)
            return "function", var.group(1) if var else "lambda"
        break
    # A function: name (params) qualifiers {.
    for start, close, ch in tops:
        if ch != "(":
            continue
        before = head[:start]
        word = re.search(r"([A-Za-z_]\w*)\s*$", before)
        if word and word.group(1) in CONTROL_WORDS:
            continue
        name = qualified_name(before)
        if not name:
            continue
        if ends_a_body(head[close + 1:]):
            return "function", name
    plain = head
    while (unbracketed := re.sub(r"<[^<>]*>", " ", plain)) != plain:
        plain = unbracketed
    words = SCOPE_WORDS.search(plain)
    if words:
        if words.group(1) == "namespace" or words.group(1) == "extern":
            return "scope", None
        m = re.search(r"\b(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(?:alignas\s*\([^)]*\)\s*)?([A-Za-z_]\w*)",
                      plain)
        return "scope", m.group(1) if m else None
    return "data", None


def functions(text):
    """Yields (name, first line, last line) for each outermost function body in text."""
    clean = drop_preprocessor(blank(text))
    line_at = []
    line = 1
    for ch in clean:
        line_at.append(line)
        if ch == "\n":
            line += 1
    # Each open brace: (kind, position, name, head start to restore when it closes).
    stack = []
    depth_in_function = 0
    head_start = 0
    for i, ch in enumerate(clean):
        if ch == "{":
            if depth_in_function:
                depth_in_function += 1
                continue
            kind, name = classify(innermost(clean[head_start:i]))
            if kind == "function":
                classes = [n for k, _, n, _ in stack if k == "scope" and n]
                if "::" not in name and name != "lambda":
                    name = "::".join(classes + [name])
                depth_in_function = 1
            stack.append((kind, i, name, head_start))
            head_start = i + 1
        elif ch == "}":
            if depth_in_function > 1:
                depth_in_function -= 1
                continue
            if not stack:
                continue
            kind, start, name, saved = stack.pop()
            if kind == "function":
                depth_in_function = 0
                yield name, line_at[start], line_at[i]
            # A braced initializer stays part of the declaration it sits in.
            head_start = saved if kind == "data" else i + 1
        elif depth_in_function:
            continue
        elif ch == ";":
            head_start = i + 1
        elif ch == "," and stack and stack[-1][0] == "data":
            # The next element of a braced list, unless the comma sits in its brackets.
            part = clean[head_start:i]
            if part.count("(") == part.count(")") and part.count("[") == part.count("]") \
                    and part.count("{") == part.count("}"):
                head_start = i + 1


def innermost(head):
    """The part of head after its last unclosed parenthesis or bracket."""
    stack = []
    for i, ch in enumerate(head):
        if ch in "([{":
            stack.append(i)
        elif ch in ")]}" and stack:
            stack.pop()
    return head[stack[-1] + 1:] if stack else head


def product_sources(root):
    top = (root / "CMakeLists.txt").read_text()
    m = re.search(r"foreach\(dir ([^)]*)\)\s*\n\s*if\(EXISTS", top)
    if not m:
        raise SystemExit("check_function_length: the room order was not found in the top CMakeLists.txt")
    rooms = set(m.group(1).split())
    for folder, dirs, files in os.walk(root):
        rel = Path(folder).relative_to(root)
        dirs[:] = sorted(d for d in dirs if d not in PRUNED and d not in EXCLUDED_FOLDERS
                         and (rel.parts or d in rooms))
        if not rel.parts:
            continue
        for f in sorted(files):
            if Path(f).suffix in SOURCE_SUFFIXES:
                yield rel / f


def read_allowed(path):
    if not path or not path.exists():
        return set()
    out = set()
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            out.add(line)
    return out


def long_functions(root, limit):
    """[(path:function, lines, first line)] for each body over limit lines."""
    out = []
    for rel in product_sources(root):
        text = (root / rel).read_text(errors="replace")
        for name, first, last in functions(text):
            lines = last - first + 1
            if lines > limit:
                out.append((f"{rel.as_posix()}:{name}", lines, first))
    return out


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("root", nargs="?", default=str(here.parent))
    parser.add_argument("--allow", default=None)
    parser.add_argument("--limit", type=int, default=LIMIT)
    args = parser.parse_args()
    root = Path(args.root)
    allow = Path(args.allow) if args.allow else root / "scripts" / "function_length_allow.txt"
    allowed = read_allowed(allow)
    found = long_functions(root, args.limit)
    faults = []
    seen = set()
    for key, lines, first in found:
        seen.add(key)
        if key not in allowed:
            path = key.split(":", 1)[0]
            faults.append(f"{path}:{first}: {key.split(':', 1)[1]} is {lines} lines long (limit {args.limit})")
    for key in sorted(allowed - seen):
        faults.append(f"{allow.name}: {key} is no longer over {args.limit} lines; remove it from the list")
    return report("check_function_length", faults)


def report(check, faults):
    """Prints each fault and the count; the exit status of a check with an allow-list."""
    for line in faults:
        print(line)
    sys.stdout.flush()
    if faults:
        print(f"{check}: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
