// The `session` command's ways into a stored session at a real terminal: its history shown
// on resuming, its conversation edited before resuming, and the refusals that end the
// command before any session starts, each counted by the "Session started" record.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../test_files.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// The "Session started" records of the logs, as their lines.
std::vector<std::string> session_starts(const fs::path& root) {
  std::vector<std::string> lines;
  std::istringstream logs(all_logs(root));
  for (std::string line; std::getline(logs, line);) {
    if (line.find("\"Session started\"") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class SessionPaths : public InteractiveSession {
protected:
  // One headless turn that leaves a stored session under `name`.
  void stored_session(const std::string& name, const std::string& question, const std::string& answer_text) {
    script(text_answer(answer_text));
    auto r = tovan({"run", "-n", name, "-t", question}, env());
    ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  }
};

TEST_F(SessionPaths, EveryStartIsCountedARefusedOneToo) {
  auto id_only = tovan({"session", "--session-id", "20260101_1"}, env());
  EXPECT_EQ(id_only.status.code, 1);
  EXPECT_EQ(id_only.stderr_text, "Error: --session-id can only be used with --resume flag\n");

  // A session whose conversation is empty opens in the editor as an empty list, to be
  // written there, and then resumes.
  stored_session("full", "a question", "An answer.");
  auto term = start({"session", "-n", "empty"});
  at_prompt(*term, 1);
  ASSERT_TRUE(exit_at(*term, 1));
  const auto editor = root() / "copying-editor";
  const auto handed = root() / "handed.yaml";
  std::ofstream(editor) << "#!/bin/sh\ncp \"$1\" '" << handed.string() << "'\n";
  fs::permissions(editor, fs::perms::owner_all);
  auto edit = start({"session", "-n", "empty", "-r", "--edit"}, {{"EDITOR", editor.string()}});
  at_prompt(*edit, 1);
  ASSERT_TRUE(exit_at(*edit, 1));
  EXPECT_EQ(read_file(handed), "[]\n");

  // Each process writes a log file of its own: the records are counted, not ordered.
  const auto starts = session_starts(root());
  ASSERT_EQ(starts.size(), 3u) << all_logs(root());
  std::multiset<std::string> types;
  for (const auto& line : starts) {
    for (const char* type : {"new", "resumed", "forked"}) {
      if (line.find(std::string("\"session_type\":\"") + type + "\"") != std::string::npos) types.insert(type);
    }
    EXPECT_NE(line.find("\"monotonic_counter.tovan.session_starts\":1"), std::string::npos) << line;
    EXPECT_NE(line.find("\"interactive\":true"), std::string::npos) << line;
  }
  EXPECT_EQ(types, (std::multiset<std::string>{"new", "new", "resumed"}));
}

TEST_F(SessionPaths, HistoryIsShownOnlyWhenResuming) {
  stored_session("past", "what is the capital of Peru", "Lima, in the west.");
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  const std::vector<Case> cases = {{{"session", "-n", "past", "-r", "--history"}, true},
                                   {{"session", "-n", "past", "-r"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size());
    auto term = start(c.args);
    at_prompt(*term, 1);
    const auto screen = term->scrollback();
    EXPECT_EQ(screen.find("Lima, in the west.") != std::string::npos, c.shown) << screen;
    EXPECT_EQ(screen.find("what is the capital of Peru") != std::string::npos, c.shown) << screen;
    ASSERT_TRUE(exit_at(*term, 1));
  }
  // Without a session to resume there is no history to show: the command line says so.
  auto refused = tovan({"session", "-n", "past", "--history"}, env());
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_NE(refused.stderr_text.find("the following required arguments were not provided:\n  --resume"),
            std::string::npos)
      << refused.stderr_text;
}

TEST_F(SessionPaths, AnEditedConversationIsWhatTheResumedSessionSends) {
  // The editor replaces the question in the file it is handed: named by EDITOR, or, with
  // no editor named anywhere, the vi found on PATH.
  const auto bin = root() / "bin";
  fs::create_directories(bin);
  const auto editor = bin / "vi";
  const auto handed = root() / "handed.yaml";
  std::ofstream(editor) << "#!/bin/sh\ncp \"$1\" '" << handed.string()
                        << "'\nsed -i 's/a poem about cats/a haiku about dogs/' \"$1\"\n";
  fs::permissions(editor, fs::perms::owner_all);
  const std::map<std::string, std::string> ways[] = {
      {{"EDITOR", editor.string()}},
      {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}}};
  int n = 0;
  for (const auto& way : ways) {
    const std::string name = "draft" + std::to_string(n++);
    SCOPED_TRACE(name);
    stored_session(name, "write a poem about cats", "Cats sleep all day.");
    script(text_answer("Resumed."));
    const auto before = completions();
    auto term = start({"session", "-n", name, "-r", "--edit"}, way);
    at_prompt(*term, 1);
    term->line("go on");
    expect_shown(*term, "Resumed.");
    ASSERT_TRUE(wait_for_completions(before + 1));
    const auto body = completion_body(before);
    EXPECT_NE(body.find("write a haiku about dogs"), std::string::npos) << body.substr(0, 2000);
    EXPECT_EQ(body.find("a poem about cats"), std::string::npos);
    // The file handed to the editor puts a list's dashes at its key's column.
    EXPECT_NE(read_file(handed).find("\n  content:\n  - type: text\n    text: write a poem about cats\n"),
              std::string::npos)
        << read_file(handed);
    ASSERT_TRUE(exit_at(*term, 2));
  }
}

}  // namespace
}  // namespace tovan::cli::testing
