/*
 * Checks how a skill's supporting files are read and how the load_skill tool answers calls. The
 * first two tests work directly on the path rules and the file reader, with links, size limits and
 * bad bytes laid out in a temporary folder. The last writes real skill folders, runs discovery
 * over them once and passes that list to each tool call. The file functions return error results,
 * whereas tool failures come back as answer text with an error flag.
 */
#include "tovan/skills/load_skill_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/os/temp_file.hpp"
#include "tovan/skills/skill_discovery.hpp"
#include "tovan/skills/supporting_files.hpp"

namespace tovan::skills {
namespace {

namespace fs = std::filesystem;
namespace sf = supporting_files;

// Creates missing parents and replaces an existing file. The temporary stream closes at the end of
// its statement, so the exact bytes are written out before a test reads them.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Declaration order matters: root needs tmp, env needs root and config needs env. The tests change
// env after config exists and see other limits, so env must outlive config.
struct Fixture {
  os::TempFolder tmp = os::TempFolder::create().value();
  // Resolved first because a temporary folder may itself sit behind a link, and the loader refuses
  // linked ancestors of the skill path.
  fs::path root = fs::canonical(tmp.path());
  os::MapEnvironment env{{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", (root / "xdg").string()}};
  std::unique_ptr<config::Config> config = config::Config::for_folder(root / "xdg" / "tovan", env);
};

TEST(SupportingFiles, RelativePaths) {
  EXPECT_EQ(sf::validate_relative_path("./notes/a.md").value(), (std::vector<std::string>{"notes", "a.md"}));
  EXPECT_EQ(sf::validate_relative_path("a\\b//c/").value(), (std::vector<std::string>{"a", "b", "c"}));
  // `notes/../a.md` would resolve inside the folder, yet its `..` component is refused; so are
  // rooted paths and a drive prefix.
  for (std::string_view bad : {"notes/../a.md", "..\\a.md", "\\a.md", "/a.md", "C:a.md"}) {
    EXPECT_EQ(sf::validate_relative_path(bad).error(), "supporting file path must stay within the skill directory") << bad;
  }
  for (std::string_view bad : {"", ".", "./"}) {
    EXPECT_EQ(sf::validate_relative_path(bad).error(), "supporting file path must name a file") << bad;
  }
  EXPECT_TRUE(sf::same_path("/a/./b/", "/a/b"));
  EXPECT_FALSE(sf::same_path("/a/b", "a/b"));
}

TEST(SupportingFiles, LoadsWithinBudgetWithoutLinks) {
  Fixture f;
  const fs::path skill = f.root / "skill";
  write(skill / "empty.txt", "");
  write(skill / "notes" / "a.md", "hello");
  write(skill / "bad.txt", "\xff");
  write(f.root / "outside.txt", "secret");
  // The links stand for the file itself, a folder below the skill, and the skill folder. Their
  // targets are real, so the refusals below come from the links.
  fs::create_symlink(skill / "notes" / "a.md", skill / "link.md");
  fs::create_directory_symlink(skill / "notes", skill / "dirlink");
  fs::create_directory_symlink(skill, f.root / "skill-link");

  EXPECT_EQ(sf::load_supporting_file(skill, "empty.txt", "s/empty.txt", *f.config).value(),
            "# Loaded: s/empty.txt\n\n\n\n---\nFile loaded into context.");
  EXPECT_EQ(sf::load_supporting_file(skill, "./notes/a.md", "d", *f.config).value(),
            "# Loaded: d\n\nhello\n\n---\nFile loaded into context.");
  EXPECT_EQ(sf::load_supporting_file(skill, "link.md", "d", *f.config).error(), "supporting file is not a regular file");
  EXPECT_EQ(sf::load_supporting_file(skill, "notes", "d", *f.config).error(), "supporting file is not a regular file");
  EXPECT_EQ(sf::load_supporting_file(skill, "dirlink/a.md", "d", *f.config).error(),
            "supporting file path ancestor is not a regular directory");
  EXPECT_EQ(sf::load_supporting_file(f.root / "skill-link", "empty.txt", "d", *f.config).error(),
            "skill path ancestor is not a regular directory");
  EXPECT_EQ(sf::load_supporting_file(skill, "../outside.txt", "d", *f.config).error(),
            "supporting file path must stay within the skill directory");
  EXPECT_EQ(sf::load_supporting_file("skill", "empty.txt", "d", *f.config).error(),
            "skill path must be an absolute normalized path");
  EXPECT_EQ(sf::load_supporting_file(skill, "bad.txt", "d", *f.config).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(sf::load_supporting_file(skill, "none.txt", "d", *f.config).error(),
            "No such file or directory (os error 2)");

  // Budget: the setting less the display name and the 43 characters around the file.
  f.env.set("TOVAN_MAX_TOOL_RESPONSE_SIZE", "49");  // display "d" leaves 5 characters
  EXPECT_TRUE(sf::load_supporting_file(skill, "notes/a.md", "d", *f.config));
  f.env.set("TOVAN_MAX_TOOL_RESPONSE_SIZE", "48");
  EXPECT_EQ(sf::load_supporting_file(skill, "notes/a.md", "d", *f.config).error(),
            "supporting file exceeds the maximum size of 4 characters");
  // 45 - 43 - 1 leaves one character, which at up to four UTF-8 bytes allows 4 bytes, so the 5
  // bytes of `hello` already fail the byte limit. At 48 that limit was 16 bytes, and the character
  // count failed instead.
  f.env.set("TOVAN_MAX_TOOL_RESPONSE_SIZE", "45");
  EXPECT_EQ(sf::load_supporting_file(skill, "notes/a.md", "d", *f.config).error(),
            "supporting file exceeds the maximum encoded size of 4 bytes");
  // The 44 characters of frame and display name alone exceed 10, so not even an empty file would
  // fit.
  f.env.set("TOVAN_MAX_TOOL_RESPONSE_SIZE", "10");
  EXPECT_EQ(sf::load_supporting_file(skill, "notes/a.md", "d", *f.config).error(),
            "maximum tool response size of 10 characters is too small to load 'd'");
  // A setting that is not a number does not fail the load; the limit used instead has room for
  // these five characters.
  f.env.set("TOVAN_MAX_TOOL_RESPONSE_SIZE", "many");
  EXPECT_TRUE(sf::load_supporting_file(skill, "notes/a.md", "d", *f.config));

  write(skill / "big.txt", std::string(sf::kSourceFileMaxBytes, 'x'));
  EXPECT_TRUE(sf::read_source_file(skill, "big.txt"));
  // One byte more than the size just accepted, so the limit is inclusive. This reader takes no
  // config, and the response size setting plays no part.
  write(skill / "big.txt", std::string(sf::kSourceFileMaxBytes + 1, 'x'));
  EXPECT_EQ(sf::read_source_file(skill, "big.txt").error(),
            "supporting file exceeds the maximum encoded size of 1048576 bytes");
}

TEST(LoadSkillTool, Answers) {
  Fixture f;
  const fs::path skills_dir = f.root / "work" / ".agents" / "skills";
  write(skills_dir / "pdf" / "SKILL.md", "---\nname: pdf\ndescription: PDFs\n---\nRun $1.");
  write(skills_dir / "pdf" / "scripts" / "run.py", "print(1)");
  write(skills_dir / "pdf-tools" / "SKILL.md", "---\nname: pdf-tools\ndescription: More\n---\nx");
  write(skills_dir / "bare" / "SKILL.md", "---\nname: bare\n---\nx");
  write(skills_dir / "overview" / "SKILL.md", "---\nname: Überblick\n---\nx");
  const std::vector<Source> skills = discover_skills(f.root / "work", *f.config);

  auto call = [&](std::string_view json, std::string_view tool = "load_skill") {
    const auto args = Json::parse(json);
    return call_load_skill(tool, &args, skills, *f.config);
  };
  // The text before the slash picks the skill and the rest names a file in it, shown back as
  // typed, backslash included. Lookup needs the exact case, but suggestions ignore it, also beyond
  // ASCII: `ÜBER` finds `Überblick`, a name taken from the frontmatter and not from the folder
  // `overview`.
  const struct {
    std::string_view json;
    std::string want;
    bool is_error;
  } cases[] = {
      {R"({"name": "pdf/scripts\\run.py"})", "# Loaded: pdf/scripts\\run.py\n\nprint(1)\n\n---\nFile loaded into context.",
       false},
      {R"({"name": "pdf/missing.txt"})", "File 'pdf/missing.txt' not found. Available: scripts/run.py", true},
      {R"({"name": "bare/x"})", "Skill 'bare' has no supporting files.", true},
      {R"({"name": "PDF"})", "Skill 'PDF' not found. Did you mean: pdf, pdf-tools?", true},
      {R"({"name": "zzz"})", "Skill 'zzz' not found.", true},
      {R"({"name": "ÜBER"})", "Skill 'ÜBER' not found. Did you mean: Überblick?", true},
      {R"({"name": 5})", "Missing required parameter: name", true},
      {R"({"name": ""})", "Missing required parameter: name", true},
      {R"({"name": "pdf", "args": "\"x"})", "Failed to parse skill arguments: Unmatched quote in command", true},
  };
  for (const auto& c : cases) {
    const ToolAnswer a = call(c.json);
    EXPECT_EQ(a.text, c.want) << c.json;
    EXPECT_EQ(a.is_error, c.is_error) << c.json;
  }
  const ToolAnswer loaded = call(R"({"name": "pdf", "args": "it"})");
  EXPECT_FALSE(loaded.is_error);
  EXPECT_TRUE(loaded.text.starts_with("# Loaded Skill: pdf (skill)\n\nPDFs\n\n## Content\n\nRun it.\n")) << loaded.text;
  EXPECT_EQ(call(R"({"name": "pdf"})", "other").text, "Unknown tool: other");
  EXPECT_EQ(call_load_skill("load_skill", nullptr, skills, *f.config).text, "Missing required parameter: name");

  EXPECT_EQ(skills_instructions({}), std::nullopt);
  std::string listed = skills_instructions(skills).value();
  // Only the start is compared, since the built-in guide's description follows. `pdf` comes right
  // after `bare`, so `Überblick` is listed later.
  EXPECT_TRUE(listed.starts_with("\n\nYou have these skills at your disposal, when it is clear they can help you solve a "
                                 "problem or you are asked to use them:\n• bare - \n• pdf - PDFs\n• pdf-tools - More\n• "
                                 "tovan-doc-guide - "))
      << listed;
}

}  // namespace
}  // namespace tovan::skills
