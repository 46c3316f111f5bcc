#!/usr/bin/env python3
"""The function length check on small trees: what it measures, what it skips, its allow-list."""

import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check_function_length.py"

TOP = """\
foreach(dir low high)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
"""

LIMIT = 6


def body(lines):
    """Statements filling `lines` lines between a body's braces."""
    return "".join(f"  step({k});\n" for k in range(lines))


# Each body below is LIMIT + 1 lines with its braces unless said otherwise.
LONG = body(LIMIT - 1)
SHORT = body(LIMIT - 2)

SOURCES = {
    # Braces inside literals and comments do not open or close anything.
    "low/lib/src/literals.cpp": (
        "namespace a {\n"
        "void literals() {\n"
        '  auto s = "}}}";  // }\n'
        "  auto r = R\"x(}\n}\n)x\";\n"
        "  auto c = '}'; auto n = 1'000; auto m = '{'; /* { */\n"
        "}\n"
        "void after() {\n" + SHORT + "}\n"
        "}  // namespace a\n"),
    # A lambda counts inside the function that holds it.
    "low/lib/src/lambda.cpp": (
        "int holder() {\n  auto f = [&](int x) -> std::pair<int, int> {\n" + body(LIMIT - 3) + "  };\n}\n"),
    # A lambda at namespace scope counts on its own, by its variable's name.
    "low/lib/src/table.cpp": (
        "const auto handler = [](Ctx& c) mutable {\n" + LONG + "};\n"
        "const Row rows[] = {{\"a\", 1}, {\"b\", 2}};\n"),
    # Members take their class's name; a constructor's initializer braces are not its body.
    "high/lib/include/tovan/high/widget.hpp": (
        "template <class T>\nclass Widget final : public Base<T> {\npublic:\n"
        "  Widget(int a) : a_{a}, b_(a) {\n" + LONG + "  }\n"
        "  auto draw() const noexcept -> std::expected<void, Error> {\n" + LONG + "  }\n"
        "  bool operator<(const Widget& o) const {\n" + LONG + "  }\n"
        "  int a_{0};\n  int b_;\n};\n"),
    "high/lib/src/widget.cpp": (
        "Widget::Widget() : a_{1}, b_{2} {\n" + LONG + "}\n"
        "async::Task<Result<void>> Widget::run(std::string name) {\n" + LONG + "}\n"),
    # Only the first branch of a conditional counts, so one signature opens one body.
    "high/lib/src/platform.cpp": (
        "#if defined(_WIN32)\nvoid open_port(HANDLE h) {\n#else\nvoid open_port(int fd) {\n#endif\n"
        + LONG + "}\n"),
    # Test programs, fuzz targets, benchmarks, test doubles and files outside the rooms.
    "low/lib/tests/long_test.cpp": "void t() {\n" + LONG + "}\n",
    "low/lib/fuzz/fuzz.cpp": "void t() {\n" + LONG + "}\n",
    "bench/bench.cpp": "void t() {\n" + LONG + "}\n",
    "low/testing/src/double.cpp": "void t() {\n" + LONG + "}\n",
    "tests/peers/peer.cpp": "void t() {\n" + LONG + "}\n",
}

EXPECTED = {
    "low/lib/src/literals.cpp:literals": 7,
    "low/lib/src/lambda.cpp:holder": 7,
    "low/lib/src/table.cpp:handler": 7,
    "high/lib/include/tovan/high/widget.hpp:Widget::Widget": 7,
    "high/lib/include/tovan/high/widget.hpp:Widget::draw": 7,
    "high/lib/include/tovan/high/widget.hpp:Widget::operator<": 7,
    "high/lib/src/widget.cpp:Widget::Widget": 7,
    "high/lib/src/widget.cpp:Widget::run": 7,
    "high/lib/src/platform.cpp:open_port": 10,
}


def run(tree, allow=None):
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in {"CMakeLists.txt": TOP, **tree}.items():
            path = Path(tmp, rel)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        args = [sys.executable, str(CHECKER), tmp, "--limit", str(LIMIT)]
        if allow is not None:
            Path(tmp, "allow.txt").write_text(allow)
            args += ["--allow", str(Path(tmp, "allow.txt"))]
        done = subprocess.run(args, capture_output=True, text=True)
        return done.returncode, done.stdout


def measured(out):
    found = {}
    for line in out.splitlines():
        m = re.fullmatch(r"([^:]+):\d+: (.+) is (\d+) lines long \(limit \d+\)", line)
        if m:
            found[f"{m.group(1)}:{m.group(2)}"] = int(m.group(3))
    return found


class CheckFunctionLength(unittest.TestCase):
    def test_each_long_body_is_named_with_its_length(self):
        status, out = run(SOURCES)
        self.assertEqual(status, 1)
        self.assertEqual(measured(out), EXPECTED)

    def test_short_bodies_pass(self):
        self.assertEqual(run({"low/lib/src/a.cpp": "namespace {\nstruct S {\n  void f() {\n" + SHORT + "  }\n};\n}\n"}),
                         (0, ""))

    def test_the_allow_list_lets_its_entries_pass_and_fails_a_stale_one(self):
        listed = "# known\n" + "\n".join(EXPECTED) + "\n"
        self.assertEqual(run(SOURCES, listed), (0, ""))
        status, out = run(SOURCES, listed + "low/lib/src/literals.cpp:after\n")
        self.assertEqual(status, 1)
        self.assertIn("low/lib/src/literals.cpp:after is no longer over", out)


if __name__ == "__main__":
    unittest.main()
