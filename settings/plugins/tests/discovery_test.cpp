#include <gtest/gtest.h>

#include <fstream>

#include <tovan/config/config.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/discovery.hpp>

namespace tovan::plugins::discovery {
namespace {

TEST(PluginDiscovery, ProjectFirstEnabledOnlyAndNewUserPluginsRecorded) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  auto home = folder->path() / "home";
  auto work = folder->path() / "work";
  for (auto p : {home / ".agents/plugins/shared", home / ".agents/plugins/b-user", home / ".agents/plugins/off",
                 work / ".agents/plugins/shared", work / ".agents/plugins/a-proj"}) {
    std::filesystem::create_directories(p);
  }
  std::ofstream(home / ".agents/plugins/not-a-folder") << "x";
  std::filesystem::create_directories(folder->path() / "cfg");
  // Keyed by folder path: switching off the project's "shared" leaves the user's on.
  std::ofstream(folder->path() / "cfg" / "config.yaml")
      << "plugins:\n  " << (home / ".agents/plugins/off").string() << ":\n    enabled: false\n  "
      << (work / ".agents/plugins/shared").string() << ":\n    enabled: false\n  b-user:\n    enabled: false\n";
  os::MapEnvironment env{{"HOME", home.string()}};
  auto config = config::Config::for_folder(folder->path() / "cfg", env);

  auto found = discover_plugins(work, *config);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& p : found) got.emplace_back(p.name, p.project);
  std::vector<std::pair<std::string, bool>> want{{"a-proj", true}, {"b-user", false}, {"shared", false}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(found[2].root, home / ".agents/plugins/shared");

  auto stored = config->get_param<config::plugins::PluginsMap>("plugins");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 5u);
  EXPECT_FALSE(stored->at((home / ".agents/plugins/off").string()).enabled);
  // A folder's own plugin, here one that starts nothing, is on without being recorded.
  EXPECT_FALSE(stored->contains((work / ".agents/plugins/a-proj").string()));
  EXPECT_TRUE(stored->at((home / ".agents/plugins/shared").string()).enabled);

  // Run from the home folder, the project folder is the user's folder: listed once.
  auto from_home = discover_plugins(home, *config);
  ASSERT_EQ(from_home.size(), 2u);
  EXPECT_FALSE(from_home[0].project);
}

TEST(PluginDiscovery, SettingsWarningsComeBeforeThoseOfTheFolders) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  auto home = folder->path() / "home";
  std::filesystem::create_directories(home / ".agents/plugins/notes");
  std::filesystem::create_directories(home / ".config/tovan");
  std::ofstream(home / ".config/tovan/settings.json") << "{ not json";
  // A folder where the configuration file should be: recording the new plugin fails.
  std::filesystem::create_directories(folder->path() / "cfg" / "config.yaml");
  os::MapEnvironment env{{"HOME", home.string()}};
  auto config = config::Config::for_folder(folder->path() / "cfg", env);
  auto& capture = log_capture::LogCapture::get();
  (void)capture.take();

  auto found = discover_plugins(std::nullopt, *config);
  ASSERT_EQ(found.size(), 1u);
  // The settings file's warning first; the configuration's own and the failed record after it.
  const auto warnings = capture.take_warnings();
  ASSERT_GE(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  EXPECT_NE(warnings.front().find("Failed to read plugin settings"), std::string::npos) << ::testing::PrintToString(warnings);
  EXPECT_NE(warnings.back().find("Failed to persist plugin config entries"), std::string::npos)
      << ::testing::PrintToString(warnings);
}

}  // namespace
}  // namespace tovan::plugins::discovery
