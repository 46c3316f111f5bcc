// Settings of the chat at a real terminal: the full tool output switch "/r", the typed
// lines kept in the state folder's history file (taking over the configuration folder's
// older one), and the status hook told what the session is doing.
#include <filesystem>
#include <fstream>

#include "../test_files.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

const std::string kEnabled = "Full tool output enabled - tool parameters will no longer be truncated";
const std::string kDisabled = "Full tool output disabled - tool parameters will be truncated to fit terminal width";

TEST_F(InteractiveSession, FullToolOutputSwitchStartsFromTheSetting) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string first, second;
  };
  const std::vector<Case> cases = {{{}, kEnabled, kDisabled},
                                   {{{"TOVAN_SHOW_FULL_OUTPUT", "true"}}, kDisabled, kEnabled},
                                   {{{"TOVAN_SHOW_FULL_OUTPUT", "sometimes"}}, kEnabled, kDisabled}};
  const std::string config_before = read_file(root() / "config" / "config.yaml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto term = start({}, c.env);
    at_prompt(*term, 1);
    term->line("/r");
    expect_shown(*term, "\u2713 " + c.first);
    at_prompt(*term, 2);
    term->line("/r");
    expect_shown(*term, "\u2713 " + c.second);
    EXPECT_TRUE(exit_at(*term, 3));
  }
  EXPECT_EQ(read_file(root() / "config" / "config.yaml"), config_before);
}

TEST_F(InteractiveSession, TypedLinesMoveIntoTheStateFoldersHistoryFile) {
  const auto old_file = root() / "config" / "history.txt";
  const auto current = root() / "state" / "history.txt";
  std::ofstream(old_file) << "#V2\nan older line\\nin two parts\n";
  auto term = start({});
  at_prompt(*term, 1);
  // The older file's entry comes back on Up, its line break whole.
  term->key("Up");
  expect_shown(*term, "in two parts");
  term->key("C-u");
  term->line("/r");
  at_prompt(*term, 2);
  EXPECT_TRUE(exit_at(*term, 2));
  const auto saved = read_file(current);
  EXPECT_EQ(saved.rfind("#V2\n", 0), 0u) << saved;
  EXPECT_NE(saved.find("an older line\\nin two parts\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("/r\n"), std::string::npos) << saved;
  EXPECT_FALSE(fs::exists(old_file));

  // The next session recalls the newest line first.
  term.reset();
  auto again = start({});
  at_prompt(*again, 1);
  again->key("Up");
  expect_shown(*again, "> /r");
  again->key("C-u");
  EXPECT_TRUE(exit_at(*again, 1));
}

TEST_F(InteractiveSession, TheStatusHookHearsThinkingAndWaiting) {
  const auto heard = root() / "heard.txt";
  script(text_answer("Hooked."));
  // The hook gets its status word as the last argument of the command line.
  auto term = start({}, {{"TOVAN_STATUS_HOOK", "echo >> '" + heard.string() + "'"}});
  at_prompt(*term, 1);
  term->line("hello");
  expect_shown(*term, "Hooked.");
  at_prompt(*term, 2);
  EXPECT_TRUE(exit_at(*term, 2));
  std::string words;
  for (int i = 0; i < 100; ++i) {
    words = read_file(heard);
    if (words.find("thinking") != std::string::npos && words.find("waiting") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(words.find("waiting\n"), std::string::npos) << words;
  EXPECT_NE(words.find("thinking\n"), std::string::npos) << words;

  // A hook that cannot run changes nothing the user sees. (The first terminal's tmux server
  // goes first, or the new one would take its environment.)
  term.reset();
  script(text_answer("Still here."));
  auto broken = start({}, {{"TOVAN_STATUS_HOOK", "/nowhere/no-such-hook"}});
  at_prompt(*broken, 1);
  broken->line("again");
  expect_shown(*broken, "Still here.");
  EXPECT_EQ(broken->scrollback().find("no-such-hook"), std::string::npos) << broken->scrollback();
  EXPECT_TRUE(exit_at(*broken, 2));
}

}  // namespace
}  // namespace tovan::cli::testing
