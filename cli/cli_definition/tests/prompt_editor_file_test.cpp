/*
 * Covers the round trip of a prompt through an external editor. `prompt_template` builds the text
 * the user sees, `prompt_from_content` cuts the prompt back out, and `edit_prompt` joins the two
 * around a temporary file and an editor callback. The tests pass lambdas as that callback, so no
 * real editor starts, and each lambda acts as the user by leaving, extending or overwriting the
 * file. After success and failure alike, the folder is expected to be empty again.
 */
#include "tovan/cli_definition/prompt_editor_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/os/temp_file.hpp"

namespace tovan::cli_definition {
namespace {

namespace fs = std::filesystem;

TEST(PromptTemplate, HoldsHeadingsInitialTextAndTheConversationNewestFirst) {
  EXPECT_EQ(prompt_template({}, std::nullopt), "# Tovan Prompt Editor\n\n# Your prompt:\n\n");
  EXPECT_EQ(prompt_template({}, ""), "# Tovan Prompt Editor\n\n# Your prompt:\n\n");
  // The messages go in oldest first and are printed in reverse. Empty initial text, above, gives
  // the same template as none.
  const std::vector<std::string> recent{"## User: hi", "## Assistant: hello"};
  EXPECT_EQ(prompt_template(recent, "add a test"),
            "# Tovan Prompt Editor\n\n# Your prompt:\n\nadd a test\n"
            "# Recent conversation for context (newest first):\n\n## Assistant: hello\n## User: hi\n\n");
}

TEST(PromptFromContent, KeepsWhatStandsBetweenTheTwoHeadings) {
  struct Case {
    const char* content;
    const char* prompt;
  };
  // The outer blank space is trimmed while inner blank lines and other `#` lines stay. Content
  // without the prompt heading comes back whole. When that heading appears twice, the cut is made
  // after the first, so the second remains as part of the prompt.
  const Case cases[] = {
      {"# Tovan Prompt Editor\n\n# Your prompt:\n\n", ""},
      {"above\n# Your prompt:\n\n  one\n\n# not a heading\ntwo\n\n# Recent conversation for context (newest first):\n\nold\nbelow",
       "one\n\n# not a heading\ntwo"},
      {"no headings at all\n# Recent conversation for context\nkept", "no headings at all\n# Recent conversation for context\nkept"},
      {"# Your prompt:# Your prompt: x", "# Your prompt: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prompt_from_content(c.content), c.prompt) << c.content;
  }
}

class EditPrompt : public ::testing::Test {
protected:
  EditPrompt() : folder_(std::move(*os::TempFolder::create())) {}

  // A default-constructed iterator marks the end, so the distance is the number of entries
  // directly in the folder.
  [[nodiscard]] std::size_t files_left() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()));
  }

  // One earlier message is passed every time, so the file the callback sees has a conversation
  // part below the prompt.
  Result<EditedPrompt> edit(const RunEditor& editor, std::optional<std::string_view> initial = std::nullopt) {
    const std::vector<std::string> recent{"## User: hi"};
    return edit_prompt("my-editor --wait", recent, initial, editor, folder_.path());
  }

  // GoogleTest builds a new fixture object for each test, so `files_left` counts the files of one
  // test alone.
  os::TempFolder folder_;
};

TEST_F(EditPrompt, ThePromptComesBackAndTheFileGoes) {
  fs::path seen;
  auto saved_unchanged = [&](std::string_view command, const fs::path& file) -> Result<void> {
    EXPECT_EQ(command, "my-editor --wait");
    seen = file;
    return {};
  };
  auto r = edit(saved_unchanged, "add a test");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->prompt, "add a test");
  EXPECT_TRUE(r->non_empty);
  EXPECT_EQ(seen.parent_path(), folder_.path());
  const auto name = seen.filename().string();
  // The prefix has 13 characters and the ending 3, which leaves 6 in between for a total of 22.
  EXPECT_TRUE(name.starts_with("tovan_prompt_") && name.ends_with(".md") && name.size() == 22) << name;
  EXPECT_EQ(files_left(), 0u);

  auto nothing_typed = edit(saved_unchanged);
  ASSERT_TRUE(nothing_typed);
  EXPECT_EQ(nothing_typed->prompt, "");
  EXPECT_FALSE(nothing_typed->non_empty);
}

TEST_F(EditPrompt, TextBelowTheConversationIsDropped) {
  auto r = edit([](std::string_view, const fs::path& file) -> Result<void> {
    // Appending lands after the conversation heading, outside the part that is kept, so the prompt
    // stays empty.
    std::ofstream(file, std::ios::app) << "typed below\n";
    std::ifstream in(file);
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->prompt, "");
}

TEST_F(EditPrompt, EditorFailuresAndUnreadableContentRemoveTheFile) {
  auto failed = edit([](std::string_view, const fs::path&) -> Result<void> {
    return fail("Editor exited with non-zero status: 3");
  });
  ASSERT_FALSE(failed);
  // The callback's error comes through unchanged, with no text added.
  EXPECT_EQ(failed.error().message(), "Editor exited with non-zero status: 3");
  EXPECT_EQ(files_left(), 0u);

  auto not_utf8 = edit([](std::string_view, const fs::path& file) -> Result<void> {
    // Opening without append replaces the template. The prompt heading is present, so the bytes
    // that are not UTF-8 are what makes reading fail.
    std::ofstream(file, std::ios::binary) << "# Your prompt:\n\xff\xfe\n";
    return {};
  });
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(EditPrompt, AMissingFolderIsAnErrorAndLeavesNothing) {
  // The callback reports success, so the error has to come from creating the file in a folder that
  // does not exist.
  auto r = edit_prompt("ed", {}, std::nullopt, [](std::string_view, const fs::path&) -> Result<void> { return {}; },
                       folder_.path() / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Failed to create the prompt file ", 0), 0u);
}

}  // namespace
}  // namespace tovan::cli_definition
