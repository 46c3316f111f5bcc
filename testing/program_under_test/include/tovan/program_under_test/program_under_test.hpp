#pragma once
// The path of the program a test starts: TOVAN_PROGRAM_UNDER_TEST when set (the optimised
// build people run), else the `tovan` of the test's own build tree.

#include <cstdlib>
#include <string>

namespace tovan::program_under_test {

inline const std::string& path() {
  static const std::string chosen = [] {
    const char* set = std::getenv("TOVAN_PROGRAM_UNDER_TEST");
    return std::string(set != nullptr && *set != '\0' ? set : TOVAN_BUILT_PROGRAM);
  }();
  return chosen;
}

}  // namespace tovan::program_under_test
