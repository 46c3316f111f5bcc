#!/usr/bin/env python3
"""The log target check on small trees: each drift it must catch, and what it must let pass."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check_log_targets.py"
DOC = "docs/architecture/platform.md"

TABLE = """\
# platform/

## Log targets

| Target | Library folder |
|---|---|
| `tovan::low` | `low/lib` |
| `tovan::shared` | `high/lib`, `other/lib` |
| `tovan_high::part` | `high/lib` |

## After

| `tovan::not_a_row` | `anywhere` |
"""

HEADER = '#pragma once\n#include <string_view>\nnamespace tovan::{ns} {{\n{consts}}}\n'


def header(ns, **consts):
    return HEADER.format(ns=ns, consts="".join(f'inline constexpr std::string_view {n} = "{s}";\n'
                                               for n, s in consts.items()))


# The base tree: every target named once in its library's header, used there, and in the table.
BASE = {
    DOC: TABLE,
    "low/lib/include/tovan/low/log_target.hpp": header("low", kLogTarget="tovan::low"),
    "low/lib/src/low.cpp": (
        '#include "tovan/low/log_target.hpp"\n'
        '// TOVAN_LOG_INFO("tovan::low", "a comment spells it") passes\n'
        'constexpr std::string_view kOwnerMetaKey = "tovan_extension";\n'
        'void f() { TOVAN_LOG_INFO(kLogTarget, "started"); log::warn(ctx, kLogTarget, "tovan::low said"); }\n'),
    "high/lib/include/tovan/high/log_target.hpp": header("high", kLogTarget="tovan::shared",
                                                         kPartLogTarget="tovan_high::part"),
    "high/lib/src/high.cpp": "void g() { log_event(LogLevel::Warn, kLogTarget, x); log::info(kPartLogTarget, y); }\n",
    "high/lib/tests/high_test.cpp": (
        'constexpr std::string_view kTarget = "tovan::x";\nTEST(A, B) { TOVAN_LOG_INFO("tovan::x", "m"); }\n'),
    "other/lib/include/tovan/other/log_target.hpp": header("other", kLogTarget="tovan::shared"),
    "other/lib/src/other.cpp": "auto s = TOVAN_SPAN_IN(ctx, log::Level::info, kLogTarget, \"reply\");\n",
}


def run(tree):
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in tree.items():
            if text is None:
                continue
            path = Path(tmp, rel)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), tmp], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLogTargets(unittest.TestCase):
    def test_a_tree_whose_table_matches_its_headers_passes(self):
        self.assertEqual(run(BASE), (0, ""))

    def test_each_drift_is_named_and_fails(self):
        cases = [
            ("a target the table leaves out",
             {DOC: TABLE.replace("| `tovan::low` | `low/lib` |\n", "")},
             f"{DOC}: `tovan::low` (low/lib) is missing from the table"),
            ("a row no header defines",
             {DOC: TABLE.replace("| `tovan::low` |", "| `tovan::lower` |")},
             f"{DOC}: `tovan::lower` is in the table, but no log_target.hpp defines it"),
            ("a row with one of two folders",
             {DOC: TABLE.replace("`high/lib`, `other/lib`", "`high/lib`")},
             f"{DOC}: `tovan::shared` is listed under high/lib, but defined in high/lib, other/lib"),
            ("a header whose string changed",
             {"low/lib/include/tovan/low/log_target.hpp": header("low", kLogTarget="tovan::low::x")},
             f"{DOC}: `tovan::low` is in the table, but no log_target.hpp defines it"),
            ("a log call with a literal target",
             {"low/lib/src/more.cpp": 'void h() {\n  log::warn(ctx, "tovan::low", "m");\n}\n'},
             'low/lib/src/more.cpp:2: a log call names the target "tovan::low" as a literal'),
            ("a macro with a literal target after its level",
             {"low/lib/src/more.cpp": 'TOVAN_LOG_EVENT(log::Level::warn, "tovan::low", "m");\n'},
             'low/lib/src/more.cpp:1: a log call names the target "tovan::low" as a literal'),
            ("a target constant beside the header",
             {"low/lib/src/more.cpp": 'namespace {\nconstexpr std::string_view kTarget = "tovan::low";\n}\n'},
             'low/lib/src/more.cpp:2: kTarget holds the log target "tovan::low" outside'),
            ("a header constant no file uses",
             {"low/lib/include/tovan/low/log_target.hpp": header("low", kLogTarget="tovan::low",
                                                                 kOldLogTarget="tovan::old")},
             "low/lib/include/tovan/low/log_target.hpp: kOldLogTarget is used nowhere in low/lib"),
            ("no table at all",
             {DOC: "# platform/\n"},
             f'{DOC}: no log target table under a "Log targets" heading'),
        ]
        for what, change, fault in cases:
            with self.subTest(what):
                status, out = run({**BASE, **change})
                self.assertEqual(status, 1, out)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
