/*
 * Tests choosing an editor command and editing a conversation as a YAML file, without starting a
 * real editor. A fake stands in for the settings, the environment and the editor process; it
 * records what it was given and rewrites the file as a user would. The tests then check the parsed
 * messages or the error, and that the temporary file is gone in either case.
 */
#include "tovan/cli_session/editor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tovan::cli_session {
namespace {

using conversation::Message;

// The run_editor callback from services() captures this object, so the fake must outlive the
// services it hands out. Its fields can be changed between runs, since the callback reads them
// when called.
struct FakeEditor {
  // Without a value the file stays as it was written; an empty string truncates it, which is a
  // different case.
  std::optional<std::string> replacement;  // what the "user" leaves in the file
  Result<void> outcome = {};
  std::string command;
  std::filesystem::path file;
  std::string seen;

  EditorServices services(std::optional<std::string> setting = std::nullopt,
                          std::map<std::string, std::string> env = {}) {
    EditorServices s;
    s.prompt_editor = [setting]() -> Result<std::optional<std::string>> { return setting; };
    s.environment = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    s.run_editor = [this](std::string_view cmd, const std::filesystem::path& path) -> Result<void> {
      command = cmd;
      file = path;
      // Read before the replacement is written, so `seen` holds what the code under test put in
      // the file.
      std::ifstream in(path);
      seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (replacement) {
        std::ofstream(path, std::ios::trunc) << *replacement;
      }
      return outcome;
    };
    return s;
  }
};

// The order is the setting, VISUAL, EDITOR, then "vi". Empty values are skipped like missing ones,
// and a setting that cannot be read does not stop the search.
TEST(EditorTest, ChoosesTheFirstNonEmptyCommand) {
  FakeEditor f;
  EXPECT_EQ(choose_editor_command(f.services("code -w")), "code -w");
  EXPECT_EQ(choose_editor_command(f.services("", {{"VISUAL", ""}, {"EDITOR", "emacs"}})), "emacs");
  EXPECT_EQ(choose_editor_command(f.services(std::nullopt, {{"VISUAL", "nano"}, {"EDITOR", "vi"}})), "nano");
  EXPECT_EQ(choose_editor_command(f.services()), "vi");
  EditorServices failing = f.services(std::nullopt, {{"EDITOR", "emacs"}});
  failing.prompt_editor = []() -> Result<std::optional<std::string>> { return fail("config broken"); };
  EXPECT_EQ(choose_editor_command(failing), "emacs");
}

TEST(EditorTest, ReturnsTheEditedListAndRemovesTheFile) {
  FakeEditor f;
  f.replacement = "- role: user\n  created: 1\n  content:\n  - type: text\n    text: edited\n  metadata:\n"
                  "    userVisible: true\n    agentVisible: true\n";
  // The text "null" is chosen because unquoted YAML would read it back as a null value, not a
  // string; the check on `seen` below expects the quotes.
  std::vector<Message> messages{Message::user().with_created(1).with_text("null")};
  auto edited = edit_messages_in_editor(messages, f.services());
  ASSERT_TRUE(edited) << edited.error().report();
  ASSERT_EQ(edited->size(), 1u);
  EXPECT_EQ((*edited)[0].as_concat_text(), "edited");
  EXPECT_FALSE((*edited)[0].id);
  EXPECT_EQ(f.command, "vi");
  EXPECT_THAT(f.file.filename().string(), ::testing::MatchesRegex("\\.tmp[A-Za-z0-9]{6}\\.yaml"));
  EXPECT_THAT(f.seen, ::testing::HasSubstr("text: \"null\""));
  EXPECT_FALSE(std::filesystem::exists(f.file));

  // A bare document marker is valid YAML with no content and means an empty list, unlike a file of
  // zero bytes, which the next test expects to be refused.
  f.replacement = "---\n";
  auto emptied = edit_messages_in_editor(messages, f.services());
  ASSERT_TRUE(emptied);
  EXPECT_TRUE(emptied->empty());
}

TEST(EditorTest, FailuresCarryTheirCauseAndLeaveNoFile) {
  FakeEditor f;
  f.replacement = "";
  auto invalid = edit_messages_in_editor({}, f.services());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid YAML \xE2\x80\x94 session unchanged");
  EXPECT_THAT(invalid.error().causes(), ::testing::ElementsAre("EOF while parsing a value"));
  EXPECT_FALSE(std::filesystem::exists(f.file));

  FakeEditor bytes;
  // The byte 0xFF never occurs in valid UTF-8, so this fails as text before any YAML is
  // considered.
  bytes.replacement = std::string("- \xFF\n");
  auto not_text = edit_messages_in_editor({}, bytes.services());
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().message(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(std::filesystem::exists(bytes.file));

  FakeEditor g;
  // The fake reports this failure itself, whatever the command; the test checks that it becomes
  // the cause under a message naming the command.
  g.outcome = fail("Invalid editor command: unmatched quotes in 'vi \"x'");
  auto launch = edit_messages_in_editor({}, g.services("vi \"x"));
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().message(), "failed to launch editor 'vi \"x'");
  EXPECT_THAT(launch.error().causes(), ::testing::ElementsAre("Invalid editor command: unmatched quotes in 'vi \"x'"));
  EXPECT_FALSE(std::filesystem::exists(g.file));
}

}  // namespace
}  // namespace tovan::cli_session
