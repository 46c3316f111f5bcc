#pragma once
// Steps through `tovan configure` at a terminal: a row of a list highlighted, and a
// provider found through the provider search of the first-time set-up.

#include <string>

#include <gtest/gtest.h>

#include "tmux_terminal.hpp"

namespace tovan::configure::testing {

// Moves the highlight down until the row shows highlighted.
inline bool highlight(TmuxTerminal& term, const std::string& label) {
  for (int i = 0; i < 40; ++i) {
    if (term.screen().find("● " + label) != std::string::npos) return true;
    term.keys({"Down"});
  }
  return false;
}

// From the first-time choice through the provider search to `provider`, chosen.
inline void choose_provider_by_search(TmuxTerminal& term, const std::string& provider) {
  ASSERT_TRUE(term.wait_for("How would you like to set up your provider?")) << term.last_screen();
  term.keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term.wait_for("Which model provider should we use?")) << term.last_screen();
  ASSERT_TRUE(highlight(term, "Search all providers...")) << term.last_screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("Search model providers")) << term.last_screen();
  term.type(provider);
  term.keys({"Enter"});
  // Where many providers match, "Search again..." closes the list, below its first ten rows.
  ASSERT_TRUE(term.wait_for("● " + provider)) << term.last_screen();
  term.keys({"Enter"});
}

}  // namespace tovan::configure::testing
