/*
 * Checks how an agent for the command line is built from the environment: its mode, its session
 * naming switch, its session store and its inspectors. Each test first calls home(), which points
 * the configuration, data and state folders at a temporary place, because the stores are opened
 * once for the process.
 */
#include "tovan/cli_session/cli_agent.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include <tovan/os/temp_file.hpp>

namespace tovan::cli_session {
namespace {

// The process-wide stores live under the first folders seen; every case uses the same.
const os::TempFolder& home() {
  // The initialiser runs on the first call only, and the static keeps the folder alive until the
  // process exits, so stores opened by one test still have their files in the next.
  static os::TempFolder folder = [] {
    auto f = os::TempFolder::create().value();
    ::setenv("XDG_CONFIG_HOME", (f.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (f.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (f.path() / "state").c_str(), 1);
    return f;
  }();
  return folder;
}

TEST(CliAgent, TakesModeAndNamingSwitchFromTheSettings) {
  (void)home();
  struct Case {
    const char* mode;
    const char* naming;
    provider::TovanMode expected_mode;
    bool expected_naming_disabled;
  };
  // An unknown mode falls back to Auto, and "sometimes" does not count as true, so naming stays
  // on. A null naming means the variable is unset.
  const Case cases[] = {
      {"approve", "true", provider::TovanMode::Approve, true},
      {"chat", "sometimes", provider::TovanMode::Chat, false},
      {"no-such-mode", nullptr, provider::TovanMode::Auto, false},
  };
  for (const auto& c : cases) {
    ::setenv("TOVAN_MODE", c.mode, 1);
    if (c.naming) {
      ::setenv("TOVAN_DISABLE_SESSION_NAMING", c.naming, 1);
    } else {
      ::unsetenv("TOVAN_DISABLE_SESSION_NAMING");
    }
    // Created anew for each row, after the variables are set, so that it sees that row's values.
    auto agent = create_cli_agent();
    ASSERT_TRUE(agent) << agent.error().message();
    EXPECT_EQ((*agent)->tovan_mode(), c.expected_mode) << c.mode;
    EXPECT_EQ((*agent)->session_naming_disabled(), c.expected_naming_disabled) << c.mode;
    EXPECT_TRUE((*agent)->sessions());
    EXPECT_EQ((*agent)->inspectors().size(), 5u);  // security, egress, adversary, permission, repetition
  }
  ::unsetenv("TOVAN_MODE");
  ::unsetenv("TOVAN_DISABLE_SESSION_NAMING");
}

TEST(CliAgent, AgentsShareTheSessionStore) {
  (void)home();
  auto a = create_cli_agent();
  auto b = create_cli_agent();
  ASSERT_TRUE(a && b);
  // Two distinct agents must report the same store, so a session saved through one can be found
  // through the other.
  EXPECT_EQ((*a)->sessions(), (*b)->sessions());
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tovan::cli_session
