// The settings of `tovan configure` that only tell, at a real terminal: where secrets are
// kept (the one file, no other place offered) and the experiments. Neither writes
// anything, so neither announces a saved configuration.
#include <algorithm>
#include <cctype>

#include "../test_files.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST_F(InteractiveSession, SecretStorageNamesTheSecretsFileAndTheTellingSettingsWriteNothing) {
  const std::string secrets = (root() / "config" / "secrets.yaml").string();
  struct Case {
    int downs;  // in the settings menu
    std::string hint;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {4, "See where API keys and other secrets are kept",
       {"API keys, tokens and other secrets are stored in " + secrets + " (readable only by you)",
        "A variable of the same name in the environment takes precedence over the stored value"}},
      {5, "Enable or disable an experiment feature", {"No experiments supported yet."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    const std::string before = read_file(root() / "config" / "config.yaml");
    auto term = start({"configure"});
    ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
    term->keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(term->wait_for("What setting would you like to configure?")) << term->last_screen();
    term->keys(std::vector<std::string>(static_cast<std::size_t>(c.downs), "Down"));
    ASSERT_TRUE(term->wait_for(c.hint)) << term->last_screen();
    EXPECT_EQ(lower(term->screen()).find("keyring"), std::string::npos) << term->screen();
    term->key("Enter");
    for (const auto& line : c.lines) ASSERT_TRUE(term->wait_for(line)) << term->last_screen();
    EXPECT_EQ(term->wait_exit(), 0);
    const std::string screen = term->scrollback();
    EXPECT_EQ(lower(screen).find("keyring"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Configuration saved successfully"), std::string::npos) << screen;
    EXPECT_EQ(read_file(root() / "config" / "config.yaml"), before);
    // A terminal is a tmux server of its own only once the one before is gone.
    term.reset();
  }
}

}  // namespace
}  // namespace tovan::cli::testing
