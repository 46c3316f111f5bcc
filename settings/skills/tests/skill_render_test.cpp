/*
 * Checks the text a loaded skill is turned into: arguments put in place of placeholders, then a
 * heading, the body and a section on supporting files. Argument names come from the skill's
 * metadata and map by position. The render test builds one skill in memory and takes another from
 * discovery, because the documentation root is filled in just for built-in skills.
 */
#include "tovan/skills/skill_render.hpp"

#include <gtest/gtest.h>

#include "tovan/os/temp_file.hpp"
#include "tovan/skills/skill_discovery.hpp"

namespace tovan::skills {
namespace {

// `$1` and `$ARGUMENTS[0]` both give the first argument, while `$0` and positions past the end
// give nothing. `$ARGUMENTS` alone inserts the text unsplit, blanks included. Digits are read
// greedily: `$12abc` is the twelfth argument, `l`, then `abc`. Unknown names such as `$HOME` stay,
// and a body without a replaced placeholder gets the arguments appended, even empty ones.
TEST(SkillArguments, Placeholders) {
  const std::vector<std::string> named{"topic", "file"};
  const struct {
    std::string_view body;
    std::string_view args;
    std::string_view want;
  } cases[] = {
      {"Review $1 then $2", "a \"b c\"", "Review a then b c"},
      {"plain", "x", "plain\n\nARGUMENTS: x"},
      {"plain", "", "plain\n\nARGUMENTS: "},
      {"[$ARGUMENTS]", "  a   b ", "[  a   b ]"},
      {"$ARGUMENTS[0]/$1/$0/$ARGUMENTS[5]/$9", "x y", "x/x///"},
      {"$file,$topic,$other", "one two", "two,one,$other"},
      {"$12abc", "a b c d e f g h i j k l", "labc"},
      {"$ARGUMENTSx $ARGUMENTS-y", "q", "$ARGUMENTSx q-y"},
      {"$ARGUMENTS[x]", "q", "q[x]"},
      {"$ARGUMENTS[99999999999999999999999]", "q", ""},
      {"echo $HOME $PATH", "z", "echo $HOME $PATH\n\nARGUMENTS: z"},
      {"cost $ and $", "z", "cost $ and $\n\nARGUMENTS: z"},
      // Nothing applicable: the text is appended unsplit, so an open quote is no error.
      {"plain", "\"open", "plain\n\nARGUMENTS: \"open"},
  };
  for (const auto& c : cases) {
    auto got = substitute_arguments(c.body, c.args, named);
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // `$1` needs the text split into words, so here the open quote fails, unlike in the table's last
  // row.
  EXPECT_EQ(substitute_arguments("$1", "\"open", named).error(), "Unmatched quote in command");
}

TEST(SkillArguments, NamedListFromMetadata) {
  Source s;
  // Entries that are empty or not text drop out and the rest close up, so `file` becomes the
  // second name.
  s.properties = Json::parse(R"({"arguments": ["topic", 7, "", "file"]})");
  EXPECT_EQ(named_arguments(s), (std::vector<std::string>{"topic", "file"}));
  s.properties = Json::parse(R"({"arguments": "topic"})");
  EXPECT_TRUE(named_arguments(s).empty());
}

TEST(SkillRender, TextWithSupportingFilesAndDocsRoot) {
  auto dir = os::TempFolder::create().value();
  os::MapEnvironment env;
  auto config = config::Config::for_folder(dir.path(), env);

  Source s;
  s.name = "pdf";
  s.description = "Reads PDFs";
  s.content = "Use $1.";
  s.path = "/s/pdf";
  // The second path is not below the skill's folder, so the listing leaves it out.
  s.supporting_files = {"/s/pdf/scripts/run.py", "/elsewhere/x"};
  EXPECT_EQ(render_skill(s, std::string("tool"), *config).value(),
            "# Loaded Skill: pdf (skill)\n\nReads PDFs\n\n## Content\n\nUse tool.\n"
            "\n## Supporting Files\n\nSkill directory: /s/pdf\n\nRelative paths in this skill resolve from the skill "
            "directory. The shell tool runs in the session working directory, so use the resolved path below or `cd` "
            "into the skill directory before running supporting scripts.\n\n"
            "- scripts/run.py → /s/pdf/scripts/run.py (load_skill(name: \"pdf/scripts/run.py\"))\n");
  s.supporting_files.clear();
  EXPECT_EQ(render_skill(s, std::nullopt, *config).value(),
            "# Loaded Skill: pdf (skill)\n\nReads PDFs\n\n## Content\n\nUse $1.\n");
  EXPECT_EQ(render_skill(s, std::string("\"x"), *config).error(), "Unmatched quote in command");

  const std::vector<Source> builtins = discover_skills(std::nullopt, *config);
  const Source* guide = nullptr;
  for (const Source& b : builtins) {
    if (b.name == "tovan-doc-guide") guide = &b;
  }
  ASSERT_NE(guide, nullptr);
  env.set("TOVAN_DOCS_ROOT", "  /docs root  ");
  auto text = render_skill(*guide, std::nullopt, *config).value();
  EXPECT_TRUE(text.starts_with("# Loaded Skill: tovan-doc-guide (builtin skill)\n\n")) << text;
  EXPECT_NE(text.find("`/docs root/tovan-docs-map.md`"), std::string::npos);
  EXPECT_EQ(text.find("{{TOVAN_DOCS_ROOT}}"), std::string::npos);
  // A blank value counts as unset, and the public documentation address is used.
  env.set("TOVAN_DOCS_ROOT", " ");
  text = render_skill(*guide, std::nullopt, *config).value();
  EXPECT_NE(text.find("https://tovan.dev/docs/tovan-docs-map.md"), std::string::npos);
  // A folder skill of the same name keeps its placeholder.
  Source own = *guide;
  // Type is the one field changed, so it alone decides the replacement.
  own.type = SourceType::skill;
  EXPECT_NE(render_skill(own, std::nullopt, *config).value().find("{{TOVAN_DOCS_ROOT}}"), std::string::npos);
}

}  // namespace
}  // namespace tovan::skills
