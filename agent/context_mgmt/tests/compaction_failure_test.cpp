/*
 * Checks that the failure text closes the error with exactly one stop, whichever mark the error
 * ends with.
 */
#include "tovan/context_mgmt/compaction.hpp"

#include <gtest/gtest.h>

namespace tovan::context_mgmt {
namespace {

TEST(CompactionFailureText, EndsTheErrorWithOneStop) {
  const std::string then = "\n\nPlease try again or create a new session";
  // Each case holds the error and the text expected after the fixed opening; an empty error has no
  // closing mark, so a lone stop is added.
  const std::pair<std::string_view, std::string> cases[] = {
      {"Server error: boom", "Server error: boom." + then},
      {"Failed to compact: ... or start a new session.", "Failed to compact: ... or start a new session." + then},
      {"Is it down?", "Is it down?" + then},
      {"Stop!", "Stop!" + then},
      {"", "." + then},
      {"version 1.", "version 1." + then},
  };
  for (const auto& [error, tail] : cases) {
    EXPECT_EQ(compaction_failure_text(error), "Ran into this error trying to compact: " + tail) << error;
  }
}

}  // namespace
}  // namespace tovan::context_mgmt
