/*
 * Checks where the terminal settings come from, that each thread holds its own copy, and how the
 * inline pattern splits text. The settings tests write a small YAML file and fill a map that
 * stands for the environment, then build a configuration store from both. The token tests need no
 * fixture and compare whole token lists.
 */
#include "tovan/cli_definition/terminal_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::cli {
namespace {

class Settings : public ::testing::Test {
protected:
  Settings() : folder_(std::move(*os::TempFolder::create())) {}

  // Replaces the file and builds a new store on it. The stream is a temporary, so the text is
  // written out and the file closed before the store is made. The store is given a pointer to
  // `env_` and so must not outlive the fixture.
  std::unique_ptr<config::Config> store(const std::string& yaml) {
    std::ofstream(folder_.path() / "config.yaml") << yaml;
    config::ConfigSetup setup;
    setup.config_paths = {folder_.path() / "config.yaml"};
    setup.secrets_path = folder_.path() / "secrets.yaml";
    setup.environment = &env_;
    return std::make_unique<config::Config>(std::move(setup));
  }

  os::TempFolder folder_;
  os::MapEnvironment env_;
};

TEST_F(Settings, ThemeComesFromTheVariableThenTheFileThenAnsi) {
  struct Case {
    std::optional<std::string> env;
    std::string yaml;
    TerminalTheme theme;
  };
  // A variable set to an empty string still beats the file's "light", and as an unknown name it
  // gives Dark. "true" is likewise just an unknown name. A list in the file is no string, so the
  // lookup fails and Ansi remains.
  const Case cases[] = {
      {"LIGHT", "", TerminalTheme::Light},
      {"Ansi", "", TerminalTheme::Ansi},
      {"solarized", "", TerminalTheme::Dark},
      {"dark", "", TerminalTheme::Dark},
      {"", "TOVAN_CLI_THEME: light\n", TerminalTheme::Dark},
      {"true", "", TerminalTheme::Dark},
      {std::nullopt, "TOVAN_CLI_THEME: light\n", TerminalTheme::Light},
      {"light", "TOVAN_CLI_THEME: ansi\n", TerminalTheme::Light},
      {std::nullopt, "", TerminalTheme::Ansi},
      {std::nullopt, "TOVAN_CLI_THEME: [1]\n", TerminalTheme::Ansi},
  };
  for (const auto& c : cases) {
    // The map is shared by all rows, so a value from the previous row must go before an unset case
    // is tried.
    env_.remove("TOVAN_CLI_THEME");
    if (c.env) {
      env_.set("TOVAN_CLI_THEME", *c.env);
    }
    EXPECT_EQ(initial_theme(*store(c.yaml)), c.theme) << c.env.value_or("(unset)") << " / " << c.yaml;
  }
}

TEST_F(Settings, FullOutputIsABooleanOrOff) {
  struct Case {
    std::optional<std::string> env;
    std::string yaml;
    bool on;
  };
  // Only a real boolean turns the switch on: "1" and "yes" do not convert, and the failed lookup
  // counts as off.
  const Case cases[] = {
      {"true", "", true},  {"false", "", false}, {"1", "", false},
      {"yes", "", false},  {std::nullopt, "", false}, {std::nullopt, "TOVAN_SHOW_FULL_OUTPUT: true\n", true},
  };
  for (const auto& c : cases) {
    env_.remove("TOVAN_SHOW_FULL_OUTPUT");
    if (c.env) {
      env_.set("TOVAN_SHOW_FULL_OUTPUT", *c.env);
    }
    EXPECT_EQ(initial_full_output(*store(c.yaml)), c.on) << c.env.value_or("(unset)") << " / " << c.yaml;
  }
}

TEST_F(Settings, EachThreadKeepsItsOwnValues) {
  env_.set("TOVAN_CLI_THEME", "light");
  auto config = store("");
  // Ansi differs from the variable's "light", so the new thread's Light shows that it read the
  // settings itself and did not see this change.
  thread_theme(*config) = TerminalTheme::Ansi;
  TerminalTheme other = TerminalTheme::Dark;
  std::thread([&] { other = thread_theme(*config); }).join();
  EXPECT_EQ(other, TerminalTheme::Light);
  EXPECT_EQ(thread_theme(*config), TerminalTheme::Ansi);
}

// Collects the matches from left to right. Characters that no alternative matched would be missing
// from the list, so comparing whole lists also shows that nothing is dropped.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), inline_token_pattern()); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(InlineTokens, LongestMarkupFirstAndPlainTextAsOneToken) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens("****"), (V{"***", "*"}));
  // Five underscores split greedily from the left into three and two.
  EXPECT_EQ(tokens("_____"), (V{"___", "__"}));
  EXPECT_EQ(tokens("\\*"), (V{"\\*"}));
  EXPECT_EQ(tokens("![alt](u)"), (V{"![", "alt", "](", "u", ")"}));
  // A lone mark with no alternative of its own becomes a token by itself, which also cuts the
  // spaces around it into separate tokens.
  EXPECT_EQ(tokens("! ~ ("), (V{"!", " ", "~", " ", "("}));
  // A line break belongs to plain text and does not end the token.
  EXPECT_EQ(tokens("two words\nnext line"), (V{"two words\nnext line"}));
  EXPECT_EQ(tokens("``code``~~x~~"), (V{"``", "code", "``", "~~", "x", "~~"}));
  // The same address twice shows that the pattern is built once and shared.
  EXPECT_EQ(&inline_token_pattern(), &inline_token_pattern());
}

}  // namespace
}  // namespace tovan::cli
