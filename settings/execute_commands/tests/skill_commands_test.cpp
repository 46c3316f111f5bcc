#include <gtest/gtest.h>

#include <fstream>

#include "tovan/execute_commands/execute_commands.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/skills/skill_discovery.hpp"

namespace tovan::execute_commands {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

skills::Source source(std::string name, std::string description, skills::SourceType type) {
  skills::Source s;
  s.name = std::move(name);
  s.description = std::move(description);
  s.type = type;
  return s;
}

TEST(SkillsText, OnlySkillsAreListed) {
  using T = skills::SourceType;
  EXPECT_EQ(skills_text({source("r", "x", T::recipe), source("a", "x", T::agent), source("p", "x", T::project)}),
            "No skills installed.\n\nSkills are loaded from SKILL.md files in:\n  - ~/.agents/skills/ (global)\n"
            "  - ~/.agents/plugins/*/skills/ (installed plugins)\n  - .agents/skills/ (in current project)\n");
  EXPECT_EQ(skills_text({source("review", "Reviews code", T::skill), source("s", "x", T::subrecipe),
                         source("plan", "Plans work", T::builtinSkill)}),
            "**Installed skills (2):**\n\n- **review**: Reviews code\n- **plan** *(builtin)*: Plans work\n");
}

struct SkillFixture {
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  os::MapEnvironment env{{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "xdg").string()}};
  std::unique_ptr<config::Config> config = config::Config::for_folder(root / "xdg" / "tovan", env);
};

TEST(SkillCommands, NameMatchedIgnoringCaseAndArgumentsPassed) {
  SkillFixture f;
  const fs::path work = f.root / "work";
  write_file(work / ".agents" / "skills" / "review" / "SKILL.md",
        "---\nname: review\ndescription: Reviews code\n---\nCheck $1 carefully.");
  write_file(work / ".agents" / "skills" / "rev" / "SKILL.md", "---\nname: rev\n---\nplain");

  EXPECT_EQ(std::get<std::string>(skill_command_prompt("Review", "main.cpp", work, *f.config)),
            "# Loaded Skill: review (skill)\n\nReviews code\n\n## Content\n\nCheck main.cpp carefully.\n");
  // Empty arguments load the skill without any: the placeholder stays, nothing is appended.
  EXPECT_EQ(std::get<std::string>(skill_command_prompt("REV", "", work, *f.config)),
            "# Loaded Skill: rev (skill)\n\n\n\n## Content\n\nplain\n");
  EXPECT_EQ(std::get<CommandError>(skill_command_prompt("Review", "\"open", work, *f.config)).text,
            "Skill /Review: Unmatched quote in command");
  EXPECT_TRUE(std::holds_alternative<NotThisKind>(skill_command_prompt("revie", "", work, *f.config)));
  EXPECT_TRUE(std::holds_alternative<NotThisKind>(skill_command_prompt("/review", "", work, *f.config)));

  EXPECT_EQ(list_skills_text(work, *f.config),
            "**Installed skills (4):**\n\n- **rev**: \n- **review**: Reviews code\n"
            "- **tovan-doc-guide** *(builtin)*: " +
                skills::discover_skills(std::nullopt, *f.config)[0].description +
                "\n- **web-search** *(builtin)*: " + skills::discover_skills(std::nullopt, *f.config)[1].description +
                "\n");
}

}  // namespace
}  // namespace tovan::execute_commands
