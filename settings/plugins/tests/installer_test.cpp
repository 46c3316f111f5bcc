// The pieces of an install that the command line cannot show one by one: the SKILL.md
// rewrite, the install record's text, the settings decision and the swap of a new copy.
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/install_metadata.hpp>
#include <tovan/plugins/installer.hpp>
#include <tovan/plugins/plugin_settings.hpp>
#include <tovan/plugins/plugin_skills.hpp>
#include <tovan/plugins/updates.hpp>

namespace tovan::plugins {
namespace {

namespace fs = std::filesystem;

// Each case states the whole output, so a byte lost from the kept part shows up. A head that reads
// keeps its other keys in their order; one that does not is thrown away and replaced by a head
// holding just the name.
TEST(QualifiedSkillText, RewritesOnlyTheNameAndKeepsTheRest) {
  struct Case {
    std::string label;
    std::string text;
    std::string expected;
  };
  // A closing marker counts only with a line break after it. "---\nname: a\n---" ends right at the
  // marker, so the text is taken as having no front matter: a new head goes on top, the old text
  // becomes the body, and a final line break is added, as for "just text". A body below a head
  // that was found gets no such line break.
  const std::vector<Case> cases = {
      {"name replaced in place", "---\nname: a\ndescription: d\n---\nbody\n",
       "---\nname: p:a\ndescription: d\n---\nbody\n"},
      {"name added last", "---\ndescription: d\n---\nbody", "---\ndescription: d\nname: p:a\n---\nbody"},
      {"leading blank lines dropped", "\n\n---\nname: a\n---\nbody", "---\nname: p:a\n---\nbody"},
      {"bad yaml replaced", "---\n: : [\n---\nbody", "---\nname: p:a\n---\nbody"},
      {"nothing after the closing marker", "---\nname: a\n---", "---\nname: p:a\n---\n---\nname: a\n---\n"},
      {"no front matter", "just text", "---\nname: p:a\n---\njust text\n"},
      {"lists keep their dashes at the key's column", "---\nname: a\ntags:\n- x\n- - y\n---\nb",
       "---\nname: p:a\ntags:\n- x\n- - y\n---\nb"},
      {"a repeated key does not read", "---\nname: a\nx: 1\nx: 2\n---\nb", "---\nname: p:a\n---\nb"},
  };
  for (const Case& c : cases) {
    auto out = formats::qualified_skill_text(c.text, "p:a");
    // ASSERT, not EXPECT: the next line dereferences the result, which is undefined when it holds
    // an error.
    ASSERT_TRUE(out) << c.label;
    EXPECT_EQ(*out, c.expected) << c.label;
  }
}

// The three sources of a name side by side: a head that reads, a head that fails, and no head at
// all. The last two fall back to the folder's name.
TEST(PluginSkillReader, NamesComeFromTheFrontMatterElseTheFolder) {
  auto dir = *os::TempFolder::create();
  const fs::path plugin = dir.path();
  for (const auto& [folder, text] : std::vector<std::pair<std::string, std::string>>{
           {"named", "---\nname: Given\n---\n"}, {"empty", "---\nname: ''\n---\n"}, {"plain", "text"},
           {"twice", "---\nname: a\nname: b\n---\n"}, {"bad-description", "---\nname: d\ndescription: [x]\n---\n"},
           {"bad-metadata", "---\nname: m\nmetadata: 5\n---\n"}, {"blank", "---\nname: '  '\n---\n"}}) {
    // The folder has to come first, since an ofstream creates no directories and a failed open
    // would pass silently here.
    fs::create_directories(plugin / folder);
    std::ofstream(plugin / folder / "SKILL.md") << text;
  }
  // SKILL.md is a folder here, not a file. The reader reports success for it but adds no skill.
  fs::create_directories(plugin / "folder-only" / "SKILL.md");
  std::vector<formats::PluginSkill> skills;
  // The order is spelled out because the checks below go by index. Eight folders are read and
  // "folder-only" adds nothing, so "twice" lands at index 3 and seven skills remain.
  for (const char* folder : {"named", "empty", "plain", "folder-only", "twice", "bad-description", "bad-metadata", "blank"}) {
    ASSERT_TRUE(formats::read_plugin_skill(plugin, plugin / folder, skills));
  }
  ASSERT_EQ(skills.size(), 7u);
  EXPECT_EQ(skills[0].name, "Given");
  EXPECT_EQ(skills[1].name, "empty");
  EXPECT_EQ(skills[2].name, "plain");
  EXPECT_EQ(skills[2].folder, fs::path("plain"));
  // A front matter that does not read names nothing, so the folder does.
  EXPECT_EQ(skills[3].name, "twice");
  // The whole head is read as skill discovery reads it: a field of the wrong kind fails it.
  EXPECT_EQ(skills[4].name, "bad-description");
  EXPECT_EQ(skills[5].name, "bad-metadata");
  // Only a truly empty name falls back to the folder. Two spaces are a name and are kept
  // untrimmed, unlike the '' in "empty".
  EXPECT_EQ(skills[6].name, "  ");
}

// A manifest may name a skill folder as "./tools/" or "./a/./b": the name and the folder
// come from the folder's last real component.
TEST(PluginSkillReader, ATrailingSlashOrADotStepIsNoPartOfTheName) {
  auto dir = *os::TempFolder::create();
  const fs::path plugin = dir.path();
  for (const char* folder : {"tools", "a/b"}) {
    fs::create_directories(plugin / folder);
    std::ofstream(plugin / folder / "SKILL.md") << "No front matter.\n";
  }
  std::vector<formats::PluginSkill> skills;
  // With the trailing slash, filename() of this path is empty, so the name cannot be taken from
  // the path as given.
  ASSERT_TRUE(formats::read_plugin_skill(plugin, plugin / "./tools/", skills));
  ASSERT_TRUE(formats::read_plugin_skill(plugin, plugin / "./a/./b", skills));
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "tools");
  EXPECT_EQ(skills[0].folder, fs::path("tools"));
  EXPECT_EQ(skills[1].name, "b");
  // Paths compare component by component without being normalized, so "./a/./b" would not equal
  // "a/b". The reader itself has to drop the dot steps.
  EXPECT_EQ(skills[1].folder, fs::path("a/b"));
}

TEST(InstallRecord, WrittenInFixedOrderAndReadBackInUtc) {
  auto dir = *os::TempFolder::create();
  {
    // The keys are out of order, one is unknown and auto_update is absent. The text written back
    // puts them in its own order, drops "extra" and spells out auto_update as false. The time
    // 05:04:05.120 at +02:00 becomes 03:04:05.120Z, milliseconds kept.
    std::ofstream(dir.path() / ".tovan-plugin-install.json")
        << R"({"format":"gemini","source":"s","source_type":"git","extra":1,"last_update_check":"2025-01-02T05:04:05.120+02:00"})";
  }
  auto read = install::read_install_metadata(dir.path());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->auto_update);
  EXPECT_EQ(
      install::install_record_text(*read),
      "{\n  \"source\": \"s\",\n  \"source_type\": \"git\",\n  \"format\": \"gemini\",\n  \"auto_update\": false,\n"
      "  \"last_update_check\": \"2025-01-02T03:04:05.120Z\"\n}");
  { std::ofstream(dir.path() / ".tovan-plugin-install.json") << R"({"source":"s","source_type":"git"})"; }
  // The second record overwrote the first. A missing format is an error, whereas a missing
  // auto_update above simply read as false.
  auto missing = install::read_install_metadata(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `format`"), std::string::npos) << missing.error().message();
}

TEST(PluginSettingsDecision, LocalThenProjectThenTheUsersDisabledList) {
  using discovery::PluginSettingsScope;
  // The first list enables and the second disables.
  auto scoped = [](PluginSettingsScope scope, std::vector<std::string> on, std::vector<std::string> off) {
    return discovery::ScopedPluginSettings{scope, {std::move(on), std::move(off)}};
  };
  struct Case {
    std::string label;
    std::vector<discovery::ScopedPluginSettings> settings;
    bool enabled;
  };
  // In the two override cases the weaker scope stands first and says off, so taking the first
  // mention would give the wrong answer. Within one file the disabled list beats the enabled one.
  // A plugin that nobody mentions is on, which is also why "P" leaves "p" enabled.
  const std::vector<Case> cases = {
      {"no files", {}, true},
      {"both lists of the local file", {scoped(PluginSettingsScope::Local, {"p"}, {"p"})}, false},
      {"local enables over project",
       {scoped(PluginSettingsScope::Project, {}, {"p"}), scoped(PluginSettingsScope::Local, {"p"}, {})},
       true},
      {"project enables over user",
       {scoped(PluginSettingsScope::User, {}, {"p"}), scoped(PluginSettingsScope::Project, {"p"}, {})},
       true},
      {"user disables", {scoped(PluginSettingsScope::User, {}, {"p"})}, false},
      {"case matters", {scoped(PluginSettingsScope::User, {}, {"P"})}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(discovery::plugin_enabled_by_settings(c.settings, "p"), c.enabled) << c.label;
  // A value that is not a list fails the parse, null included, and so does a key given twice. Keys
  // that belong to other settings, such as "theme" below, are passed over.
  EXPECT_FALSE(discovery::parse_plugin_settings(R"({"enabledPlugins":"p"})"));
  EXPECT_FALSE(discovery::parse_plugin_settings(R"({"enabledPlugins":null})"));
  EXPECT_FALSE(discovery::parse_plugin_settings(R"({"disabledPlugins":[],"disabledPlugins":[]})"));
  auto other = discovery::parse_plugin_settings(R"({"theme":{"x":1},"disabledPlugins":["a"]})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->disabled_plugins, std::vector<std::string>{"a"});
}

TEST(OpenPluginsNames, TheFourRulesInOrder) {
  // Each name breaks a single rule, so the message shows which check refused it. 65 letters are
  // one more than the limit allows, and "a..b" starts and ends well, so it gets as far as the last
  // rule.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {std::string(65, 'a'), "Names must be 1-64 characters"},
      {"Upper", "Names may only contain lowercase letters"},
      {"-a", "Names must start and end with a letter or number"},
      {"a.", "Names must start and end with a letter or number"},
      {"a..b", "Names must not contain consecutive dashes or periods"},
  };
  for (const auto& [name, message] : refused) {
    auto r = formats::check_open_plugins_name(name);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().message().find(message), std::string::npos) << r.error().message();
  }
  // The two formats differ both ways: this one takes periods but no capitals, the Gemini one takes
  // capitals but no periods.
  EXPECT_TRUE(formats::check_open_plugins_name("a1.b-c"));
  EXPECT_TRUE(formats::check_gemini_name("Gem-1"));
  EXPECT_FALSE(formats::check_gemini_name("a.b"));
}

TEST(ReplaceInstalledPlugin, TheNewCopyTakesThePlaceAndNoSwapFolderStays) {
  auto dir = *os::TempFolder::create();
  fs::create_directories(dir.path() / "p");
  std::ofstream(dir.path() / "p" / "old") << "1";
  // The new copy lies beside the installed one, so moving it is a rename within one file system.
  fs::create_directories(dir.path() / "new");
  std::ofstream(dir.path() / "new" / "fresh") << "2";
  ASSERT_TRUE(install::replace_installed_plugin(dir.path() / "new", dir.path() / "p"));
  EXPECT_TRUE(fs::exists(dir.path() / "p" / "fresh"));
  // The folder is replaced whole, not merged: a file that only the old copy had must be gone.
  EXPECT_FALSE(fs::exists(dir.path() / "p" / "old"));
  // The listing of the parent proves two things at once: "new" was moved rather than copied, and
  // nothing set aside during the swap was left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"p"});
  // A replacement that is missing: the installed copy comes back.
  auto failed = install::replace_installed_plugin(dir.path() / "missing", dir.path() / "p");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("failed to rename file from"), std::string::npos);
  // "fresh" came with the first swap, so finding it shows that the failed one kept the earlier
  // copy.
  EXPECT_TRUE(fs::exists(dir.path() / "p" / "fresh"));
}

}  // namespace
}  // namespace tovan::plugins
