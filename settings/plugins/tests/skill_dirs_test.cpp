#include <gtest/gtest.h>

#include <fstream>

#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/skill_dirs.hpp>

namespace tovan::plugins {
namespace {

namespace fs = std::filesystem;
using formats::open_plugins::plugin_skill_roots;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class PluginSkillDirs : public ::testing::Test {
protected:
  PluginSkillDirs() {
    fs::create_directories(home);
    fs::create_directories(work);
    config = config::Config::for_folder(tmp.path() / "cfg", env);
  }

  fs::path user_plugin(std::string_view name) { return home / ".agents" / "plugins" / name; }
  fs::path project_plugin(std::string_view name) { return work / ".agents" / "plugins" / name; }

  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path home = tmp.path() / "home";
  fs::path work = tmp.path() / "work";
  os::MapEnvironment env{{"HOME", home.string()}};
  std::unique_ptr<config::Config> config;
};

TEST_F(PluginSkillDirs, OnePluginsLayouts) {
  // Only SKILL.md: the plugin folder is the skill.
  const fs::path single = user_plugin("single");
  write(single / "SKILL.md", "---\nname: s\n---\n");
  EXPECT_EQ(plugin_skill_roots(single), std::vector<fs::path>{single});

  // A skills folder wins over a SKILL.md at the top.
  const fs::path both = user_plugin("both");
  write(both / "SKILL.md", "x");
  fs::create_directories(both / "skills");
  EXPECT_EQ(plugin_skill_roots(both), std::vector<fs::path>{both / "skills"});

  // An exclusive declaration: only the declared folders that exist, in order; the
  // SKILL.md at the top does not count once something is declared.
  const fs::path declared = user_plugin("declared");
  write(declared / "SKILL.md", "x");
  fs::create_directories(declared / "skills");
  fs::create_directories(declared / "two");
  fs::create_directories(declared / "one");
  write(declared / "plugin.json", R"({"skills":{"paths":["./two","./gone","./one","./two"],"exclusive":true}})");
  EXPECT_EQ(plugin_skill_roots(declared), (std::vector<fs::path>{declared / "./two", declared / "./one"}));

  // A manifest that cannot be read gives nothing, a skills folder notwithstanding.
  const fs::path broken = user_plugin("broken");
  fs::create_directories(broken / "skills");
  write(broken / "plugin.json", "{not json");
  EXPECT_TRUE(plugin_skill_roots(broken).empty());

  // A declared path that leaves the plugin fails the whole resolution.
  const fs::path escaping = user_plugin("escaping");
  write(escaping / "SKILL.md", "x");
  fs::create_directories(escaping / "skills");
  write(escaping / "plugin.json", R"({"skills":["./ok","./../elsewhere"]})");
  EXPECT_TRUE(plugin_skill_roots(escaping).empty());

  // Nothing at all.
  fs::create_directories(user_plugin("empty"));
  EXPECT_TRUE(plugin_skill_roots(user_plugin("empty")).empty());
}

TEST_F(PluginSkillDirs, EnabledPluginsInDiscoveryOrderEachFolderOnce) {
  fs::create_directories(user_plugin("zeta") / "skills");
  fs::create_directories(user_plugin("alpha") / "skills");
  fs::create_directories(user_plugin("alpha") / "more");
  write(user_plugin("alpha") / "plugin.json", R"({"skills":["./more","./skills"]})");
  fs::create_directories(user_plugin("off") / "skills");
  fs::create_directories(project_plugin("proj") / "skills");
  // A project plugin hides the user's plugin of the same name.
  fs::create_directories(user_plugin("proj") / "skills");
  write(tmp.path() / "cfg" / "config.yaml", "plugins:\n  " + user_plugin("off").string() + ":\n    enabled: false\n");
  config = config::Config::for_folder(tmp.path() / "cfg", env);

  const std::vector<PluginSkillDir> want{
      {project_plugin("proj") / "skills", true},
      {user_plugin("alpha") / "skills", false},
      {user_plugin("alpha") / "./more", false},
      {user_plugin("zeta") / "skills", false},
  };
  EXPECT_EQ(plugin_skill_dirs(work, *config), want);

  // Without a project folder only the user's plugins count.
  auto user_only = plugin_skill_dirs(std::nullopt, *config);
  ASSERT_EQ(user_only.size(), 4u);
  EXPECT_EQ(user_only[0], (PluginSkillDir{user_plugin("alpha") / "skills", false}));
  EXPECT_EQ(user_only[3], (PluginSkillDir{user_plugin("zeta") / "skills", false}));
}

}  // namespace
}  // namespace tovan::plugins
