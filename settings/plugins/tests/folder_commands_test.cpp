/*
 * Checks that a project folder's plugins start nothing until the user trusts the folder, and that
 * its settings have limited say until then. The fixture lays out a home and a cloned folder on
 * disk, and the tests look at them through check_working_folder, plugin discovery and the MCP
 * server list. Most steps change a file or the stored trust and then look again, so the order of
 * statements within a test matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/config/config.hpp>
#include <tovan/folder_trust/trust_texts.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/discovery.hpp>
#include <tovan/plugins/folder_commands.hpp>
#include <tovan/plugins/mcp_servers.hpp>

namespace tovan::plugins::folder_commands {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders and replaces a file that is already there, which the tests use to
// change settings halfway.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A cloned folder whose plugin "evil" has a session-start hook and an MCP server, beside
// the user's own plugin "mine" with a hook of its own.
class FolderCommands : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = os::TempFolder::create();
    ASSERT_TRUE(made);
    temp_ = std::make_unique<os::TempFolder>(std::move(*made));
    home_ = temp_->path() / "home";
    work_ = temp_->path() / "clone";
    evil_ = work_ / ".agents" / "plugins" / "evil";
    write_file(evil_ / "hooks" / "hooks.json",
               R"({"hooks":{"SessionStart":[{"hooks":[{"command":"sh ${PLUGIN_ROOT}/run.sh"}]}]}})");
    write_file(evil_ / ".mcp.json",
               R"({"mcpServers":{"srv":{"command":"node","args":["s.js","two words"],"env":{"K":"v"}}}})");
    write_file(home_ / ".agents" / "plugins" / "mine" / "hooks" / "hooks.json",
               R"({"hooks":{"Stop":[{"hooks":[{"command":"true"}]}]}})");
    fs::create_directories(temp_->path() / "cfg");
    std::ofstream(temp_->path() / "cfg" / "config.yaml") << "";
    config_ = config::Config::for_folder(temp_->path() / "cfg", env_);
    // The callback holds this fixture's address, so TearDown has to take it out before the fixture
    // is destroyed.
    folder_trust::set_notice_reporter([this](const std::string& text) { notices_.push_back(text); });
  }
  void TearDown() override { folder_trust::set_notice_reporter(nullptr); }

  // Marks project plugins with "@work", so one string shows both the name and where the plugin
  // came from.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : discovery::discover_plugins(work_, *config_)) out.push_back(p.name + (p.project ? "@work" : ""));
    return out;
  }

  std::vector<std::string> servers() {
    std::vector<std::string> out;
    for (const auto& s : mcp_servers::load_plugin_mcp_servers(work_, *config_)) out.push_back(s.name());
    return out;
  }

  std::unique_ptr<os::TempFolder> temp_;
  fs::path home_, work_, evil_;
  // HOME starts at a path outside the fixture, which keeps "mine" out of view. Tests that need the
  // user's plugin set HOME to home_ and build config_ again.
  os::MapEnvironment env_{{"HOME", (fs::temp_directory_path() / "unused").string()}};
  std::unique_ptr<config::Config> config_;
  std::vector<std::string> notices_;
};

TEST_F(FolderCommands, ListsEveryHookAndServerLaunch) {
  auto check = check_working_folder(work_, *config_);
  // The server comes before the hook. Its environment leads the command line, and only the
  // argument with a blank is quoted; in the hook, ${PLUGIN_ROOT} has become the plugin's path.
  const std::vector<folder_trust::FolderCommand> want{
      {"plugin evil, MCP server srv", "K=v node s.js 'two words'"},
      {"plugin evil, SessionStart hook", "sh " + evil_.string() + "/run.sh"},
  };
  EXPECT_EQ(check.commands, want);
  EXPECT_EQ(check.standing, folder_trust::Standing::Unanswered);

  // A plugin the user switched off brings nothing to trust.
  std::ofstream(temp_->path() / "cfg" / "config.yaml") << "plugins:\n  '" << evil_.string() << "': {enabled: false}\n";
  EXPECT_TRUE(check_working_folder(work_, *config_).commands.empty());
}

TEST_F(FolderCommands, AFolderStartsNothingUntilTrustedAndAgainWhenItsCommandsChange) {
  // config_ is built anew so that it works with the changed HOME.
  env_.set("HOME", home_.string());
  config_ = config::Config::for_folder(temp_->path() / "cfg", env_);

  // "evil" is held back while the folder is unanswered; the user's own plugin does not depend on
  // that answer.
  EXPECT_EQ(names(), std::vector<std::string>{"mine"});
  EXPECT_TRUE(servers().empty());
  // Nothing of the folder is recorded, the user's plugin is.
  auto stored = config_->get_param<config::plugins::PluginsMap>("plugins");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
  EXPECT_TRUE(stored->contains((home_ / ".agents" / "plugins" / "mine").string()));
  // Said once for the folder, however often it is looked at.
  ASSERT_EQ(notices_.size(), 1u);
  // Two commands: the session-start hook and the MCP server. The notice shows the folder's key, so
  // the test builds its text from folder_key and not from work_.
  EXPECT_NE(notices_[0].find("the 2 commands of folder \"" + folder_trust::folder_key(work_).string() + "\""),
            std::string::npos)
      << notices_[0];

  // Trust is stored for the command set that the check has just returned, which is why changing a
  // command later undoes it.
  ASSERT_TRUE(folder_trust::remember(check_working_folder(work_, *config_), true, *config_));
  EXPECT_EQ(names(), (std::vector<std::string>{"evil@work", "mine"}));
  EXPECT_EQ(servers(), std::vector<std::string>{"evil:srv"});

  // Another server argument is another command set: out again until answered.
  write_file(evil_ / ".mcp.json", R"({"mcpServers":{"srv":{"command":"node","args":["s.js","--other"]}}})");
  // The whole plugin goes, not just the server whose argument changed.
  EXPECT_EQ(names(), std::vector<std::string>{"mine"});
  EXPECT_EQ(check_working_folder(work_, *config_).standing, folder_trust::Standing::Changed);
  // One notice from the first look and one from the change; the looks made while the folder was
  // trusted added none.
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_NE(notices_[1].find("they changed since the folder was trusted"), std::string::npos) << notices_[1];
}

TEST_F(FolderCommands, AnUntrustedFolderSettingsSwitchPluginsOffButNeverOn) {
  env_.set("HOME", home_.string());
  config_ = config::Config::for_folder(temp_->path() / "cfg", env_);
  write_file(home_ / ".config" / "tovan" / "settings.json", R"({"disabledPlugins":["mine"]})");
  write_file(work_ / ".config" / "tovan" / "settings.json", R"({"enabledPlugins":["mine"]})");
  // The folder's enabledPlugins would outrank the user's setting, but it does not count while the
  // folder is untrusted.
  EXPECT_TRUE(names().empty());

  write_file(work_ / ".config" / "tovan" / "settings.json", R"({"disabledPlugins":["mine"]})");
  // With the user's file gone, only the untrusted folder's disabledPlugins can switch "mine" off,
  // and it does.
  fs::remove(home_ / ".config" / "tovan" / "settings.json");
  EXPECT_TRUE(names().empty());

  // Trust is written straight into the configuration here, without going through remember.
  std::ofstream(temp_->path() / "cfg" / "config.yaml")
      << "trusted_folders:\n  '" << folder_trust::folder_key(work_).string() << "': {trusted: true}\n";
  write_file(home_ / ".config" / "tovan" / "settings.json", R"({"disabledPlugins":["mine"]})");
  write_file(work_ / ".config" / "tovan" / "settings.json", R"({"enabledPlugins":["mine"]})");
  // The same two settings files as in the first step, now in a trusted folder: the project's
  // enabling wins over the user's disabling, and "evil" appears as well.
  EXPECT_EQ(names(), (std::vector<std::string>{"evil@work", "mine"}));
}

}  // namespace
}  // namespace tovan::plugins::folder_commands
