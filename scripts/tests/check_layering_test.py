#!/usr/bin/env python3
"""The layering check on small trees: each fault it must catch, and what it must let pass."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check_layering.py"

TOP = """\
foreach(dir platform testing low high)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
"""

# The base tree: high links low, low's tests use the test helper; nothing points up.
BASE = {
    "CMakeLists.txt": TOP,
    "platform/os/CMakeLists.txt": "tovan_library(NAME tovan_os SOURCES src/os.cpp)\n",
    "platform/os/include/tovan/os/os.hpp": "#pragma once\n",
    "testing/helper/CMakeLists.txt": "tovan_library(NAME tovan_helper STATIC SOURCES src/h.cpp DEPS tovan_os)\n",
    "testing/helper/include/tovan/helper/helper.hpp": "#pragma once\n",
    "low/lib/CMakeLists.txt": (
        "# a comment naming tovan_high_lib links nothing\n"
        "tovan_library(NAME tovan_low_lib\n  SOURCES src/low.cpp\n  DEPS tovan_os\n  PRIVATE_DEPS fmt::fmt)\n"
        "tovan_tests(NAME tovan_low_tests SOURCES tests/low_test.cpp DEPS tovan_low_lib tovan_helper)\n"),
    "low/lib/include/tovan/low/low.hpp": "#pragma once\n#include <tovan/os/os.hpp>\n",
    "low/lib/tests/low_test.cpp": "#include <tovan/helper/helper.hpp>\n#include <tovan/low/low.hpp>\n",
    "high/lib/CMakeLists.txt": (
        "tovan_library(NAME tovan_high_lib SOURCES src/high.cpp DEPS tovan_low_lib)\n"
        "add_executable(high_tool src/tool.cpp)\n"
        "target_link_libraries(high_tool PRIVATE tovan_high_lib $<TARGET_FILE:x> fmt::fmt)\n"),
    "high/lib/include/tovan/high/high.hpp": "#pragma once\n",
    "high/lib/src/high.cpp": '#include "tovan/low/low.hpp"\n#include <tovan/high/high.hpp>\n',
}


def run(tree):
    with tempfile.TemporaryDirectory() as tmp:
        for rel, text in tree.items():
            path = Path(tmp, rel)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), tmp], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayering(unittest.TestCase):
    def test_a_tree_whose_arrows_point_down_passes(self):
        self.assertEqual(run(BASE), (0, ""))

    def test_each_fault_is_named_and_fails(self):
        cases = [
            ("a library linking a higher room",
             {"low/lib/CMakeLists.txt": "tovan_library(NAME tovan_low_lib SOURCES a.cpp\n  PRIVATE_DEPS tovan_high_lib)\n"},
             "low/lib/CMakeLists.txt: tovan_low_lib links tovan_high_lib, but low/ is below high/"),
            ("a link after a quoted parenthesis",
             {"low/lib/CMakeLists.txt": 'string(REPLACE "f(" "g(" out "${x}")\n'
              "tovan_library(NAME tovan_low_lib SOURCES a.cpp\n  PRIVATE_DEPS tovan_high_lib)\n"},
             "low/lib/CMakeLists.txt: tovan_low_lib links tovan_high_lib, but low/ is below high/"),
            ("a test program linking a higher room",
             {"low/lib/CMakeLists.txt": BASE["low/lib/CMakeLists.txt"].replace(
                 "DEPS tovan_low_lib tovan_helper", "DEPS tovan_low_lib tovan_high_lib")},
             "tovan_low_tests links tovan_high_lib, but low/ is below high/"),
            ("target_link_libraries up the rooms",
             {"low/lib/CMakeLists.txt": BASE["low/lib/CMakeLists.txt"]
              + "add_executable(low_tool t.cpp)\ntarget_link_libraries(low_tool PRIVATE tovan_high_lib)\n"},
             "low_tool links tovan_high_lib, but low/ is below high/"),
            ("a library linking the test helpers",
             {"high/lib/CMakeLists.txt": "tovan_library(NAME tovan_high_lib SOURCES a.cpp DEPS tovan_helper)\n"},
             "tovan_high_lib links tovan_helper, but testing/ is for tests only"),
            ("a source including a higher room's header",
             {"low/lib/src/low.cpp": "#include <tovan/high/high.hpp>\n"},
             "low/lib/src/low.cpp: includes tovan/high/ of high/lib, but low/ is below high/"),
            ("a library listed before one of its room it links",
             {"high/CMakeLists.txt": "tovan_subdirectories(lib base)\n",
              "high/base/CMakeLists.txt": "tovan_library(NAME tovan_high_base SOURCES b.cpp)\n",
              "high/lib/CMakeLists.txt": "tovan_library(NAME tovan_high_lib SOURCES a.cpp DEPS tovan_high_base)\n"},
             "high/lib/CMakeLists.txt: tovan_high_lib links tovan_high_base, which high/ lists after it"),
            ("a header folder filled by two libraries",
             {"high/other/include/tovan/low/extra.hpp": "#pragma once\n"},
             "tovan/low/ is filled by several libraries: high/other, low/lib"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                status, out = run({**BASE, **change})
                self.assertEqual(status, 1)
                self.assertIn(expected, out)

    def test_a_room_listed_bottom_to_top_passes(self):
        tree = {**BASE, "high/CMakeLists.txt": "tovan_subdirectories(base lib)\n",
                "high/base/CMakeLists.txt": "tovan_library(NAME tovan_high_base SOURCES b.cpp)\n",
                "high/lib/CMakeLists.txt": "tovan_library(NAME tovan_high_lib SOURCES a.cpp DEPS tovan_high_base)\n"
                "add_library(tovan_high_archive STATIC IMPORTED)\n"
                "target_link_libraries(tovan_high_lib PRIVATE tovan_high_archive)\n"}
        self.assertEqual(run(tree), (0, ""))

    def test_the_room_order_comes_from_the_top_list(self):
        swapped = {**BASE, "CMakeLists.txt": TOP.replace("low high", "high low")}
        status, out = run(swapped)
        self.assertEqual(status, 1)
        self.assertIn("tovan_high_lib links tovan_low_lib, but high/ is below low/", out)


if __name__ == "__main__":
    unittest.main()
