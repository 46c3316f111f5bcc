/*
 * Renders prompt templates by name from a folder of user copies, falling back to the built-in text
 * when the folder has no entry of that name. Each test gets its own temporary folder, and the
 * prompts folder inside it is missing until write() makes it, so a test that writes nothing
 * exercises the built-in texts. Rendered results come back trimmed, while get_template gives the
 * raw text with its final newline.
 */
#include "tovan/session/prompt_template.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/os/temp_file.hpp"

namespace tovan::session::prompt_template {
namespace {

// Gives the expected value for rendered text without using the renderer. Text of blanks alone has
// no first character to keep and gives an empty string; otherwise " a b\n" has b = 1 and e = 3, so
// three characters are copied.
std::string trim_copy(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  const auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

class PromptTemplateTest : public ::testing::Test {
public:
  void SetUp() override {
    auto f = os::TempFolder::create();
    ASSERT_TRUE(f);
    folder.emplace(std::move(*f));
  }
  std::filesystem::path dir() const { return folder->path() / "prompts"; }
  // Binary mode keeps the newlines exactly as given. The stream is a temporary that closes at the
  // end of the statement, so the text is on disk before a render reads it.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  std::optional<os::TempFolder> folder;
};

TEST_F(PromptTemplateTest, BuiltInTextsRenderTrimmed) {
  auto name = render_template_in(dir(), "session_name.md", templating::Json::object());
  ASSERT_TRUE(name) << name.error().text();
  EXPECT_TRUE(name->starts_with("Generate a short title (four words or less) for this conversation.\n\nTitle what"));
  EXPECT_TRUE(name->ends_with("- \"what's the weather in Tokyo?\" \u2192 Tokyo weather"));
  // Equality with the raw text holds because this template has nothing for the renderer to
  // replace; the only difference is the trimming.
  EXPECT_EQ(*name, trim_copy(*get_template("session_name.md")));
  for (const char* n : {"apps_create.md", "apps_iterate.md", "permission_judge.md", "subagent_system.md", "system.md",
                        "tiny_model_system.md", "compaction.md", "compaction_summary.md"}) {
    EXPECT_TRUE(get_template(n)) << n;
  }
  EXPECT_FALSE(get_template("nope.md"));
  EXPECT_TRUE(get_template("session_name.md")->ends_with("Tokyo weather\n"));
  EXPECT_TRUE(get_template("tiny_model_system.md")->ends_with("know the answer."));
}

TEST_F(PromptTemplateTest, SystemPromptWithExtensions) {
  // The second extension has neither has_resources nor instructions: missing keys must count as
  // false or empty rather than fail the render.
  templating::Json ctx = {{"include_extensions", true},
                          {"code_execution_mode", false},
                          {"extensions", {{{"name", "developer"}, {"has_resources", true}, {"instructions", "Use it."}},
                                          {{"name", "memory"}}}}};
  auto r = render_template_in(dir(), "system.md", ctx);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(r->find("active extensions are below. Each of these extensions provides tools that are\nin your tool "
                    "specification.\n\n\n## developer\n\ndeveloper supports resources.\n### Instructions\nUse it.\n"
                    "## memory\n\n\n\n# Response Guidelines"),
            std::string::npos)
      << *r;
  // With the extensions key absent altogether, the template takes its branch for an empty list.
  auto none = render_template_in(dir(), "system.md", {{"include_extensions", true}});
  ASSERT_TRUE(none);
  EXPECT_NE(none->find("No extensions are defined."), std::string::npos);
  EXPECT_EQ(none->find("{%"), std::string::npos);
}

TEST_F(PromptTemplateTest, CompactionSummaryFencesKeyCode) {
  // The key code contains a run of three backticks, so its fence needs four, and its two final
  // newlines are dropped before the closing fence.
  templating::Json ctx = {{"user_intent", {"fix the build"}},
                          {"files", {{{"path", "a.cpp"}, {"summary", "edited"}, {"key_code", "x ``` y\n\n"}}}},
                          {"next_step", "run tests"}};
  auto r = render_template_in(dir(), "compaction_summary.md", ctx);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r,
            "# Conversation Summary\n\n## User Intent\n- fix the build\n\n## Files + Code\n### a.cpp\nedited\n"
            "````\nx ``` y\n````\n\n## Next Step\nrun tests");
}

// The fence is one backtick longer than the longest run inside, and at least three: a run of four
// gives five. Final newlines are removed, but a carriage return stays, so "x\r\n" keeps its "\r"
// before the newline that the fence adds.
TEST_F(PromptTemplateTest, CodeFence) {
  EXPECT_EQ(code_fence(""), "```\n\n```");
  EXPECT_EQ(code_fence("a ```` b\n\n"), "`````\na ```` b\n`````");
  EXPECT_EQ(code_fence("x\r\n"), "```\nx\r\n```");
}

TEST_F(PromptTemplateTest, UserCopiesComeFirst) {
  // An empty user file still counts as a copy and renders as nothing; it does not bring back the
  // built-in text.
  write("session_name.md", "");
  EXPECT_EQ(render_template_in(dir(), "session_name.md", templating::Json::object()).value(), "");
  write("custom.md", "  Hi {{ who }}\n");
  EXPECT_EQ(render_template_in(dir(), "custom.md", {{"who", "there"}}).value(), "Hi there");
  // A folder in place of the file is a read error, not a missing copy, so it must be reported
  // instead of hidden behind the built-in text.
  std::filesystem::create_directories(dir() / "system.md");
  auto folder_copy = render_template_in(dir(), "system.md", templating::Json::object());
  ASSERT_FALSE(folder_copy);
  EXPECT_EQ(folder_copy.error().text(), "invalid operation: Failed to read user template: Is a directory");
  auto missing = render_template_in(dir(), "absent.md", templating::Json::object());
  EXPECT_EQ(missing.error().text(), "template not found: Built-in template 'absent.md' not found");
  write("broken.md", "{% if %}");
  EXPECT_EQ(render_template_in(dir(), "broken.md", templating::Json::object()).error().kind,
            templating::ErrorKind::syntax_error);
}

// The built-in text is parsed once a process; a user's copy written after it was
// rendered must still win, and the built-in one come back once the copy is gone.
TEST_F(PromptTemplateTest, ACopyWrittenAfterTheBuiltInWasRenderedWins) {
  const templating::Json context = {{"include_extensions", true}};
  auto builtin = render_template_in(dir(), "system.md", context);
  ASSERT_TRUE(builtin) << builtin.error().text();
  EXPECT_NE(builtin->find("No extensions are defined."), std::string::npos);
  EXPECT_EQ(render_template_in(dir(), "system.md", context).value(), *builtin);
  write("system.md", "Mine: {{ include_extensions }}\n");
  EXPECT_EQ(render_template_in(dir(), "system.md", context).value(), "Mine: true");
  std::filesystem::remove(dir() / "system.md");
  EXPECT_EQ(render_template_in(dir(), "system.md", context).value(), *builtin);
  EXPECT_EQ(render_template_in(dir(), "system.md", {{"include_extensions", false}}).value().find("No extensions"),
            std::string::npos)
      << "the parsed text renders each context afresh";
}

TEST_F(PromptTemplateTest, IndentedStatementLineLeavesNothing) {
  // A line holding just a statement loses both its indentation and its newline. If either stayed,
  // blank or space-filled lines would appear between a, b and c.
  write("t.md", "a\n    {% if true %}\nb\n    {% endif %}\nc\n");
  EXPECT_EQ(render_template_in(dir(), "t.md", templating::Json::object()).value(), "a\nb\nc");
}

}  // namespace
}  // namespace tovan::session::prompt_template
