// The prompt's commands that bring text in from elsewhere, through the built program at a
// real terminal: an MCP server's prompts (/prompts, /prompt), the skills (/skills) and
// the user's editor (/edit).
#include <filesystem>

#include "interactive_fixture.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

// The path is built from the source folder the test was compiled with and is not checked here, so
// a caller has to make sure the file exists before it configures a server with it.
std::string everything_server() {
  return std::string(TOVAN_SOURCE_DIR) + "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

// Missing parent folders are created first, since opening the file would not create them. An
// existing file is replaced. The temporary stream closes at the end of its statement, so the text
// is on disk when the function returns and a program started next can read it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST_F(InteractiveSession, PromptsOfAnExtensionAreListedDescribedAndRun) {
  ASSERT_TRUE(std::filesystem::exists(everything_server())) << "the MCP test peer is missing: " << everything_server();
  write_config("  everything: {enabled: true, type: stdio, name: everything, cmd: node, args: [" + everything_server() +
               ", stdio], timeout: 60}\n");
  script(text_answer("Sunny in Paris."));
  auto term = start({});
  struct Case {
    std::string typed;
    std::vector<std::string> shown;
  };
  // The cases share one session and run in this order, one prompt each. Each is answered from the
  // extension or refused, without a request to the model.
  const Case cases[] = {
      {"/prompts", {" everything", "  - simple-prompt", "  - args-prompt"}},
      {"/prompts --extension nope", {"Extension 'nope' not found"}},
      {"/prompt", {"Prompt name argument is required"}},
      {"/prompt nope --info", {"Prompt 'nope' not found"}},
      {"/prompt args-prompt --info",
       {" Extension: everything", " Prompt: args-prompt", "A prompt with two arguments, one required and one optional",
        "  city (required) Name of the city", "  state (optional)"}},
      // Two user messages in a row are no conversation.
      {"/prompt resource-prompt resourceType=Text resourceId=1",
       {"Expected Assistant message at position 1, but found User"}},
  };
  // Prompts are counted from 1 over the whole session. The six cases use 1 to 6, the run below
  // takes 7, and the exit is made at 8. A case added to the table moves the later numbers by
  // itself.
  std::size_t prompt = 1;
  for (const auto& c : cases) {
    at_prompt(*term, prompt++);
    term->line(c.typed);
    for (const auto& text : c.shown) expect_shown(*term, text);
  }
  // Checked before the run, so that request 0 below is surely the run's own.
  EXPECT_EQ(completions(), 0u);

  // A run shows the prompt's message and the model answers it.
  at_prompt(*term, prompt++);
  term->line("/prompt args-prompt city=Paris");
  expect_shown(*term, "What's weather in Paris?");
  expect_shown(*term, "Sunny in Paris.");
  ASSERT_EQ(completions(), 1u);
  EXPECT_NE(completion_body(0).find("What's weather in Paris?"), std::string::npos) << completion_body(0);
  // The refused resource-prompt command must leave no trace in the conversation that the next
  // request carries.
  EXPECT_EQ(completion_body(0).find("resource-prompt"), std::string::npos) << completion_body(0);
  ASSERT_TRUE(exit_at(*term, prompt)) << term->scrollback();
}

// A server's prompt names, descriptions and arguments reach the terminal with their
// control characters visible, never obeyed.
TEST_F(InteractiveSession, PromptTextsOfAnExtensionShowTheirControls) {
  const std::string server = std::string(TOVAN_SOURCE_DIR) + "/tests/peers/mcp_escape_server.mjs";
  ASSERT_TRUE(std::filesystem::exists(server)) << "the MCP test peer is missing: " << server;
  write_config("  escapes: {enabled: true, type: stdio, name: escapes, cmd: node, args: [" + server +
               "], timeout: 60}\n");
  auto term = start({});
  at_prompt(*term, 1);
  term->line("/prompts");
  // The doubled backslash makes this the visible characters \e, not an escape byte. Had the
  // terminal obeyed the sequence, the screen would have been cleared and this text never shown.
  expect_shown(*term, "  - x\\e[2Jy");
  at_prompt(*term, 2);
  term->line("/prompt greet --info");
  expect_shown(*term, "Hi\\e]0;PWNED^Gthere");
  expect_shown(*term, "who (required) W\\e[31mho");
  ASSERT_TRUE(exit_at(*term, 3)) << term->scrollback();
}

TEST_F(InteractiveSession, SkillsAreTabledAndLoadedByName) {
  // The C++ literal writes \e into the file, and YAML's double quotes turn that into a real escape
  // byte. The loaded description therefore holds a control character, though the file has none.
  write_file(root() / ".agents" / "skills" / "alpha" / "SKILL.md",
             "---\nname: alpha\ndescription: \"Greets \\e[7min\\e[0m the project's style\"\n---\nSay hi.\n");
  write_file(root() / "config" / "skills" / "zeta" / "SKILL.md",
             "---\nname: zeta\ndescription: Counts to three\n---\nOne, two, three.\n");
  script(text_answer("Loaded both."));
  auto term = start({});
  at_prompt(*term, 1);
  term->line("/skills");
  expect_shown(*term, "| Skill ");
  // Sorted by name, each with where it was found.
  const std::string table = term->scrollback();
  const auto alpha = table.find("| alpha ");
  // This looks for a location cell, not a skill's name, so its position says nothing about the
  // sorting and only its presence is checked.
  const auto builtin = table.find("| built-in ");
  const auto zeta = table.find("| zeta ");
  ASSERT_NE(alpha, std::string::npos) << table;
  ASSERT_NE(zeta, std::string::npos) << table;
  EXPECT_LT(alpha, zeta) << table;
  // A folder's text shows its control characters.
  EXPECT_NE(table.find("| project  | Greets \\e[7min\\e[0m the project's style"), std::string::npos) << table;
  // Location cells are padded to the eight characters of "built-in": "global" gets two blanks
  // more, "project" one. A longer location would change the spacing expected here.
  EXPECT_NE(table.find("| global   | Counts to three"), std::string::npos) << table;
  EXPECT_NE(builtin, std::string::npos) << table;
  EXPECT_NE(table.find("+======"), std::string::npos) << table;
  EXPECT_EQ(completions(), 0u);

  at_prompt(*term, 2);
  term->line("/skills alpha zeta");
  expect_shown(*term, "Loaded both.");
  // The body is searched as raw JSON, where the quotes around the names are escaped. The raw
  // string literal keeps those backslashes.
  EXPECT_NE(completion_body(0).find(
                R"(Use the load_skill tool to load the following skills: \"alpha\", \"zeta\".)"),
            std::string::npos)
      << completion_body(0);
  ASSERT_TRUE(exit_at(*term, 3)) << term->scrollback();
}

TEST_F(InteractiveSession, EditWithoutAnEditorSaysHowToSetOne) {
  auto term = start({});
  at_prompt(*term, 1);
  term->line("/edit");
  expect_shown(*term, "No editor found. Set one with:");
  expect_shown(*term, "TOVAN_PROMPT_EDITOR: vim in config.yaml");
  expect_shown(*term, "or set $VISUAL or $EDITOR in your shell.");
  ASSERT_TRUE(exit_at(*term, 2)) << term->scrollback();
  // Counted after the session has ended, so a late request would be seen too.
  EXPECT_EQ(completions(), 0u);
}

// The editor is a script: it keeps the file it was given, then writes what the case
// says, and exits with the case's status.
TEST_F(InteractiveSession, EditSendsWhatTheEditorSavedAndNothingElse) {
  const auto editor = root() / "editor.sh";
  // The copy is made before the case is chosen, so even a failing run leaves its file in seen.md,
  // and each run replaces the copy of the one before. The mode file is read anew at each run,
  // which lets one session with one VISUAL go through all three outcomes.
  write_file(editor,
             "#!/bin/sh\ncp \"$1\" \"" + (root() / "seen.md").string() +
                 "\"\ncase \"$(cat \"" + (root() / "mode").string() +
                 "\")\" in\n  fail) exit 3 ;;\n  empty) printf '# Your prompt:\\n\\n' > \"$1\" ;;\n"
                 "  *) printf '# Your prompt:\\nedited question\\n' > \"$1\" ;;\nesac\n");
  // The script is run by its path, so it needs the execute permission that a newly written file
  // lacks.
  std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
  script(text_answer("Answer to the edit."));
  auto term = start({}, {{"VISUAL", editor.string()}});

  // The mode has to be written before /edit is typed, because the script reads it as soon as it
  // starts.
  write_file(root() / "mode", "fail");
  at_prompt(*term, 1);
  term->line("/edit");
  expect_shown(*term, "Failed to open editor: Editor exited with non-zero status: 3");

  write_file(root() / "mode", "empty");
  at_prompt(*term, 2);
  term->line("/edit");
  // Waiting for the next prompt shows that the edit is over. Without it the count could be read,
  // and the mode changed, while the editor was still running.
  at_prompt(*term, 3);
  EXPECT_EQ(completions(), 0u);

  write_file(root() / "mode", "send");
  // "send" matches neither named case and falls to the script's default branch, which replaces the
  // draft with the edited question.
  term->line("/edit a draft to start from");
  expect_shown(*term, "Answer to the edit.");
  EXPECT_NE(read_file(root() / "seen.md").find("a draft to start from"), std::string::npos) << read_file(root() / "seen.md");
  // One request after three edits: the failed and the empty one sent nothing. It also guards the
  // reading of request 0 below.
  ASSERT_EQ(completions(), 1u);
  EXPECT_NE(completion_body(0).find("edited question"), std::string::npos) << completion_body(0);
  ASSERT_TRUE(exit_at(*term, 4)) << term->scrollback();
}

}  // namespace
}  // namespace tovan::cli::testing
