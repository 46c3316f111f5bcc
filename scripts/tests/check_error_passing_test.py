#!/usr/bin/env python3
"""The error passing check on a small tree: what it refuses, what it leaves, its allow-list."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check_error_passing.py"

PASSED_ON = """\
Result<int> plain() {
  auto r = parse(text);
  if (!r) return std::unexpected(r.error());
  return *r;
}
Task<Result<void>> braced() {
  auto sent = co_await send();
  if (!sent.has_value()) {
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return {};
}
Result<void> init() {
  if (auto done = reader.finish(); !done) return std::unexpected<Error>{std::move(done).error()};
  return {};
}
"""

LEFT_ALONE = """\
Result<int> other_work() {
  auto r = parse(text);
  if (!r) {
    log::warn("parse failed");
    return std::unexpected(r.error());
  }
  if (!r) return std::unexpected(Error(r.error()));
  if (!r) return std::unexpected(other.error());
  if (r) return std::unexpected(r.error());
  // if (!r) return std::unexpected(r.error());
  const char* text = "if (!r) return std::unexpected(r.error());";
  TOVAN_TRY(auto v, parse(text));
  return v;
}
"""


def run(tree, allow=None):
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in tree.items():
            path = Path(tmp, rel)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        args = [sys.executable, str(CHECKER), tmp, "--allow", str(Path(tmp, "allow.txt"))]
        Path(tmp, "allow.txt").write_text(allow or "")
        done = subprocess.run(args, capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckErrorPassing(unittest.TestCase):
    def test_each_hand_written_pass_through_is_named(self):
        status, out = run({"low/lib/src/passed_on.cpp": PASSED_ON, "low/lib/tests/left_test.cpp": LEFT_ALONE,
                           "build/gen/passed_on.cpp": PASSED_ON})
        self.assertEqual(status, 1)
        self.assertEqual([line.split(" is passed")[0] for line in out.splitlines()],
                         ["low/lib/src/passed_on.cpp:3: `r`", "low/lib/src/passed_on.cpp:8: `sent`",
                          "low/lib/src/passed_on.cpp:14: `done`"])

    def test_a_branch_that_does_more_passes(self):
        self.assertEqual(run({"low/lib/src/left.cpp": LEFT_ALONE}), (0, ""))

    def test_the_allow_list_lets_its_entries_pass_and_fails_a_stale_one(self):
        listed = ("low/lib/src/passed_on.cpp:r  # reason\nlow/lib/src/passed_on.cpp:sent  # reason\n"
                  "low/lib/src/passed_on.cpp:done  # reason\n")
        self.assertEqual(run({"low/lib/src/passed_on.cpp": PASSED_ON}, listed), (0, ""))
        status, out = run({"low/lib/src/passed_on.cpp": PASSED_ON}, listed + "low/lib/src/left.cpp:r  # gone\n")
        self.assertEqual(status, 1)
        self.assertIn("low/lib/src/left.cpp:r is no longer a hand-written pass-through", out)


if __name__ == "__main__":
    unittest.main()
