/*
 * Checks which skills discovery finds, in what order, and which of two skills with one name
 * survives. The discovery tests build their own home, working and configuration folders, write
 * SKILL.md files into them and compare the names returned. Project folders come first, then
 * project plugins, the user's folders, user plugins and the built-in skills, and the first skill
 * of a name hides later ones. Unusable skills are left out, and some of them log a warning that is
 * read back through the log capture.
 */
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/skills/skill_discovery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "tovan/log/layer.hpp"
#include "tovan/log/subscriber.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::skills {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The name and description go into the YAML unquoted, so pass plain words; a colon followed by a
// space would change what is parsed.
std::string skill_md(std::string_view name, std::string_view description = "d") {
  return fmt::format("---\nname: {}\ndescription: {}\n---\nbody of {}\n", name, description, name);
}

// xdg is kept apart from home/.config so that a test can tell which of the two a folder is looked
// up in. Members are built from those above them, so their order must stay.
struct Folders {
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  fs::path home = root / "home";
  fs::path work = root / "work";
  fs::path xdg = root / "xdg";
  os::MapEnvironment env{{"HOME", home.string()}, {"XDG_CONFIG_HOME", xdg.string()}};
  std::unique_ptr<config::Config> config = config::Config::for_folder(xdg / "tovan", env);
};

std::vector<std::string> names(const std::vector<Source>& skills) {
  std::vector<std::string> out;
  for (const Source& s : skills) out.push_back(s.name);
  return out;
}

TEST(SkillDiscovery, RowsInOrderFirstNameWins) {
  Folders f;
  const fs::path project = f.work / ".agents" / "skills";
  write_file(project / "x" / "SKILL.md", skill_md("x", "from agents"));
  write_file(f.work / ".claude" / "skills" / "x" / "SKILL.md", skill_md("x", "from claude"));
  write_file(project / "pdf" / "SKILL.md", skill_md("pdf"));
  write_file(project / "pdf" / "scripts" / "run.py", "print()");
  // A skill inside another skill is found on its own, and its files do not count as the outer
  // one's: pdf's list holds run.py but neither more.md nor a SKILL.md.
  write_file(project / "pdf" / "nested" / "SKILL.md", skill_md("nested"));
  write_file(project / "pdf" / "nested" / "more.md", "m");
  write_file(project / ".git" / "g" / "SKILL.md", skill_md("in-git"));
  // Takes the name of a built-in skill, which is therefore absent from the end of the list;
  // found[3] has type skill.
  write_file(f.home / ".agents" / "skills" / "web-search" / "SKILL.md", skill_md("web-search", "mine"));
  write_file(f.xdg / "tovan" / "skills" / "c" / "SKILL.md", skill_md("c"));
  write_file(f.home / ".config" / "agents" / "skills" / "shared" / "SKILL.md", skill_md("shared"));
  // The shared folder is the profile's, wherever the configuration home points.
  write_file(f.xdg / "agents" / "skills" / "beside" / "SKILL.md", skill_md("beside"));
  write_file(f.home / ".claude" / "skills" / "h" / "SKILL.md", skill_md("h"));

  const std::vector<Source> found = discover_skills(f.work, *f.config);
  EXPECT_EQ(names(found),
            (std::vector<std::string>{"pdf", "nested", "x", "web-search", "c", "h", "shared", "tovan-doc-guide"}));
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found[0].supporting_files, (std::vector<std::string>{(project / "pdf" / "scripts" / "run.py").string()}));
  EXPECT_EQ(found[0].path, (project / "pdf").string());
  EXPECT_FALSE(found[0].global);
  EXPECT_EQ(found[2].description, "from agents");
  EXPECT_TRUE(found[3].global);
  EXPECT_EQ(found[3].type, SourceType::skill);
  EXPECT_EQ(found[7].type, SourceType::builtinSkill);
  EXPECT_EQ(found[7].path, "builtin://skills/tovan-doc-guide");

  // Without a working folder only the user's and the built-in skills remain.
  EXPECT_EQ(names(discover_skills(std::nullopt, *f.config)),
            (std::vector<std::string>{"web-search", "c", "h", "shared", "tovan-doc-guide"}));
}

TEST(SkillDiscovery, PluginFoldersTakeTheirRowsAndKeepTheirPaths) {
  Folders f;
  write_file(f.work / ".agents" / "skills" / "p" / "SKILL.md", skill_md("p"));
  // The same name is also in the project plugin below. With a working folder the plugin's `c`
  // wins; without one, this copy is what keeps `c` in the list.
  write_file(f.xdg / "tovan" / "skills" / "c" / "SKILL.md", skill_md("c", "from config"));
  write_file(f.home / ".claude" / "skills" / "late" / "SKILL.md", skill_md("late", "from claude"));
  // A project plugin's skill comes after the project's folders and before the user's.
  const fs::path project_plugin = f.work / ".agents" / "plugins" / "proj";
  write_file(project_plugin / "skills" / "c" / "SKILL.md", skill_md("c", "from project plugin"));
  // A user plugin that is one skill, reached through a link: its path is kept as found.
  const fs::path elsewhere = f.root / "elsewhere";
  // SKILL.md directly in the plugin folder makes the plugin itself the skill, whereas `zz` keeps
  // its skills below a skills folder.
  write_file(elsewhere / "SKILL.md", skill_md("linked"));
  write_file(elsewhere / "notes.txt", "n");
  fs::create_directories(f.home / ".agents" / "plugins");
  fs::create_directory_symlink(elsewhere, f.home / ".agents" / "plugins" / "linked");
  // A user plugin comes after every user folder.
  write_file(f.home / ".agents" / "plugins" / "zz" / "skills" / "late" / "SKILL.md", skill_md("late", "from plugin"));
  write_file(f.home / ".agents" / "plugins" / "zz" / "skills" / "own" / "SKILL.md", skill_md("own"));

  const std::vector<Source> found = discover_skills(f.work, *f.config);
  EXPECT_EQ(names(found), (std::vector<std::string>{"p", "c", "late", "linked", "own", "tovan-doc-guide", "web-search"}));
  ASSERT_EQ(found.size(), 7u);
  EXPECT_EQ(found[1].description, "from project plugin");
  EXPECT_EQ(found[1].path, (project_plugin / "skills" / "c").string());
  EXPECT_FALSE(found[1].global);
  EXPECT_FALSE(found[1].writable);
  EXPECT_EQ(found[2].description, "from claude");
  const fs::path linked = f.home / ".agents" / "plugins" / "linked";
  EXPECT_EQ(found[3].path, linked.string());
  EXPECT_EQ(found[3].supporting_files, std::vector<std::string>{(linked / "notes.txt").string()});
  EXPECT_TRUE(found[3].global);
  EXPECT_TRUE(found[3].writable);

  // Without a working folder the project plugin is not seen.
  EXPECT_EQ(names(discover_skills(std::nullopt, *f.config)),
            (std::vector<std::string>{"c", "late", "linked", "own", "tovan-doc-guide", "web-search"}));
}

TEST(SkillDiscovery, SkippedSkillsAndTheirWarnings) {
  // The capture is shared, so it is emptied before discovery; otherwise earlier warnings would add
  // to the count of four.
  Folders f;
  (void)log_capture::LogCapture::get().take_warnings();
  const fs::path project = f.work / ".agents" / "skills";
  write_file(project / "a" / "SKILL.md", "---\nname: a/b\n---\nx");
  write_file(project / "b" / "SKILL.md", "---\ndescription: d\n---\nx");
  write_file(project / "c" / "SKILL.md", "---\n---\nx");
  write_file(project / "d" / "SKILL.md", "no frontmatter --- at all");
  write_file(project / "e" / "SKILL.md", "---\nname: e\n---\n\xff\xfe");
  // On a case-sensitive file system this name is not SKILL.md, so the well-formed skill inside is
  // passed over without a warning.
  write_file(project / "f" / "skill.md", skill_md("lower-case-file"));
  // Leads back into the folder being searched. Following it would meet the same files again and
  // repeat their warnings, if the search ended at all.
  fs::create_directory_symlink(project, project / "loop");

  EXPECT_EQ(names(discover_skills(f.work, *f.config)), (std::vector<std::string>{"tovan-doc-guide", "web-search"}));
  const std::vector<std::string> warnings = log_capture::LogCapture::get().take_warnings();
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "WARN tovan::skills Skill name 'a/b' contains '/', skipping");
  EXPECT_EQ(warnings[1], "WARN tovan::skills Skill at '" + (project / "b").string() +
                             "' is missing a required 'name' in frontmatter, skipping");
  EXPECT_TRUE(warnings[2].starts_with("WARN tovan::skills Failed to parse skill frontmatter: ")) << warnings[2];
  // Compared by prefix because the reason for the failed read follows the path.
  EXPECT_TRUE(warnings[3].starts_with("WARN tovan::skills Failed to read skill file " + (project / "e" / "SKILL.md").string()))
      << warnings[3];
}

TEST(SkillDiscovery, VersionControlFolders) {
  // The last component's name decides and must match exactly; the test creates no such folders.
  for (std::string_view name : {".git", ".svn", ".hg"}) EXPECT_TRUE(is_vcs_dir(fs::path("/a") / name)) << name;
  for (std::string_view name : {"git", ".github", ".git2"}) EXPECT_FALSE(is_vcs_dir(fs::path("/a") / name)) << name;
}

}  // namespace
}  // namespace tovan::skills
