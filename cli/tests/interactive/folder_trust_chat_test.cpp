// The chat in a cloned folder whose plugin brings a hook and an MCP server, at a real
// terminal: it lists what the folder would start and asks once; a no starts nothing and
// is not asked again, a yes starts both and is kept.
#include <chrono>
#include <fstream>
#include <thread>

#include "../commands/folder_trust_fixture.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class FolderTrustChat : public InteractiveSession {
protected:
  FolderTrustChat() : clone(root(), "clone") {}

  std::unique_ptr<Terminal> chat() {
    return program_under_test::start_terminal(root(), {tovan::program_under_test::path()}, env(), clone.folder(),
                                              root());
  }

  std::string config_text() {
    std::ifstream in(root() / "config" / "config.yaml");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ClonedFolder clone;
};

// Waits (bounded) for a file that a command of the folder makes: the MCP server starts
// with the extensions, which load in the background once the prompt is up.
bool appears(const fs::path& file) {
  for (int i = 0; i < 1500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(file);
}

TEST_F(FolderTrustChat, ANoStartsNothingAndIsNotAskedAgain) {
  auto term = chat();
  expect_shown(*term, "Folder \"" + clone.key() + "\" would start these commands:");
  expect_shown(*term, "plugin evil, SessionStart hook: \"touch ");
  expect_shown(*term, "plugin evil, MCP server guide: \"/bin/sh -c ");
  expect_shown(*term, "Trust this folder?");
  // Nothing of the folder runs while the question waits.
  EXPECT_FALSE(fs::exists(clone.hook_mark()));
  EXPECT_FALSE(fs::exists(clone.server_mark()));
  term->type("n");
  expect_shown(*term, "Not starting the 2 commands");
  EXPECT_TRUE(exit_at(*term, 1)) << term->scrollback();
  EXPECT_FALSE(fs::exists(clone.hook_mark()));
  EXPECT_FALSE(fs::exists(clone.server_mark()));

  auto second = chat();
  at_prompt(*second, 1);
  EXPECT_EQ(second->scrollback().find("Trust this folder?"), std::string::npos) << second->scrollback();
  EXPECT_TRUE(exit_at(*second, 1)) << second->scrollback();
  EXPECT_FALSE(fs::exists(clone.hook_mark()));
}

TEST_F(FolderTrustChat, AYesStartsTheFoldersCommandsAndIsKept) {
  auto term = chat();
  expect_shown(*term, "Trust this folder?");
  term->type("y");
  at_prompt(*term, 1);
  EXPECT_TRUE(appears(clone.hook_mark())) << term->scrollback();
  EXPECT_TRUE(appears(clone.server_mark())) << term->scrollback();
  EXPECT_EQ(term->scrollback().find("Not starting"), std::string::npos) << term->scrollback();
  EXPECT_TRUE(exit_at(*term, 1)) << term->scrollback();
  EXPECT_NE(config_text().find("trusted_folders:"), std::string::npos) << config_text();
  EXPECT_NE(config_text().find(clone.key()), std::string::npos) << config_text();
}

// A clone's recipe whose extension leaves a mark: the chat that would run it asks the
// folder's question first; a no runs nothing of it, a yes runs it.
class FolderRecipeChat : public InteractiveSession {
protected:
  FolderRecipeChat() : clone(root() / "clone") {
    fs::create_directories(clone / ".agents" / "recipes");
    const std::string launch =
        "touch '" + mark().string() + "'; exec '" + program_under_test::path() + "' mcp tutorial";
    std::ofstream(clone / ".agents" / "recipes" / "daily.yaml")
        << "title: Daily\ndescription: d\nprompt: do it\n"
        << "extensions:\n  - type: stdio\n    name: guide\n    description: g\n    cmd: /bin/sh\n"
        << "    args: ['-c', \"" << launch << "\"]\n";
  }

  fs::path mark() const { return root() / "extension-ran"; }

  std::unique_ptr<Terminal> chat() {
    return program_under_test::start_terminal(
        root(), {tovan::program_under_test::path(), "run", "--recipe", "daily", "--interactive"}, env(), clone, root());
  }

  fs::path clone;
};

TEST_F(FolderRecipeChat, TheFoldersQuestionComesBeforeItsRecipeRuns) {
  auto term = chat();
  expect_shown(*term, "recipe \".agents/recipes/daily.yaml\", extension \"guide\": \"/bin/sh -c ");
  expect_shown(*term, "Trust this folder?");
  term->type("n");
  expect_shown(*term, "Failed to run recipe");
  auto status = term->wait_exit();
  EXPECT_TRUE(status && *status != 0) << term->scrollback();
  EXPECT_FALSE(fs::exists(mark())) << term->scrollback();

  // Declined is kept: the next start does not ask and still does not run it.
  auto again = chat();
  expect_shown(*again, "Failed to run recipe");
  EXPECT_EQ(again->scrollback().find("Trust this folder?"), std::string::npos) << again->scrollback();
  auto again_status = again->wait_exit();
  EXPECT_TRUE(again_status && *again_status != 0) << again->scrollback();
  EXPECT_FALSE(fs::exists(mark())) << again->scrollback();
}

TEST_F(FolderRecipeChat, AYesRunsTheRecipesExtension) {
  auto term = chat();
  expect_shown(*term, "Trust this folder?");
  term->type("y");
  at_prompt(*term, 1);
  EXPECT_TRUE(fs::exists(mark())) << term->scrollback();
  EXPECT_TRUE(exit_at(*term, 1)) << term->scrollback();
}

}  // namespace
}  // namespace tovan::cli::testing
