// The command-line agents through `tovan term run` in each approval mode. Claude Code: the
// command line the mode asks for, the initialize request only where permission questions
// come back over the stream, and the user line carrying the session. Codex: the mode's
// flags on its per-turn command line.
#include <fstream>

#include "program_fixture.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// A newline at the end adds no empty last entry: "a\nb\n" gives two lines, and empty text gives
// none. The line counts below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class CliAgentModes : public ProgramTest {
protected:
  // Both fakes are installed once, since just the environment differs between modes. The claude
  // script hands its arguments unchanged to the shared fake, while the codex one does its own
  // recording and overwrites the args file on each run, so arguments() sees the latest run.
  CliAgentModes() {
    fs::create_directories(bin());
    fs::create_directories(rec());
    std::ofstream(bin() / "claude") << "#!/bin/sh\nexec " TOVAN_SOURCE_DIR
                                       "/providers/cli_agents/tests/fake_claude.sh \"$@\"\n";
    fs::permissions(bin() / "claude", fs::perms::owner_all);
    std::ofstream(bin() / "codex")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_RECORD/args\"\ncat > /dev/null\n"
           "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Codex says hi\"}}'\n"
           "echo '{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}'\n";
    fs::permissions(bin() / "codex", fs::perms::owner_all);
  }

  // CLAUDECODE is set on purpose, as if the program had been started from inside Claude Code;
  // otherwise the check that the agent does not receive it would prove nothing.
  os::ProcessOutput run(const std::string& provider, const std::string& model, const std::string& mode,
                        const std::string& id) {
    return tovan({"term", "run", "hello"}, {{"TOVAN_PROVIDER", provider},
                                            {"TOVAN_MODEL", model},
                                            {"TOVAN_MODE", mode},
                                            {"AGENT_SESSION_ID", id},
                                            {"CLAUDECODE", "1"},
                                            {"TOVAN_SEARCH_PATHS", "[\"" + bin().string() + "\"]"},
                                            {"FAKE_RECORD", rec().string()},
                                            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                            {"NO_COLOR", "1"}});
  }
  fs::path bin() const { return root() / "agents-bin"; }
  fs::path rec() const { return root() / "rec"; }

  std::string session_id() {
    return term_session_id();
  }

  // The recorded arguments, one word each, with the prompt file's name made fixed.
  std::string arguments() const {
    // Each word is followed by a space, the last one too, so the expected strings must also end in
    // a space. For example, the words --model and sonnet become "--model sonnet ".
    auto args = lines_of(read_file(rec() / "args"));
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // The test for i > 0 keeps the look at the previous word inside the vector. Just the word
      // after the flag is replaced, so a missing flag or a moved one still shows up as a
      // difference.
      out += (i > 0 && args[i - 1] == "--system-prompt-file" ? "<prompt>" : args[i]) + " ";
    }
    return out;
  }
};

TEST_F(CliAgentModes, ClaudeCodesCommandLineAndFirstLinesFollowTheMode) {
  const std::string base =
      "--input-format stream-json --output-format stream-json --verbose --include-partial-messages "
      "--system-prompt-file <prompt> --model sonnet ";
  // The tail is what follows the common arguments. The last field tells whether a control request
  // precedes the user line.
  struct Case {
    std::string mode;
    std::string tail;
    bool initialize;
  };
  const Case cases[] = {{"auto", "--dangerously-skip-permissions ", false},
                        {"approve", "--permission-prompt-tool stdio ", true},
                        {"smart_approve", "--permission-prompt-tool stdio ", true},
                        {"chat", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Lines left by the mode before must not be counted as this run's input.
    fs::remove(rec() / "input");
    // With an id of its own for each mode, the user line can be tied to this very run.
    const std::string id = session_id();
    auto ran = run("claude-code", "sonnet", c.mode, id);
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("Claude says hi"), std::string::npos) << ran.stdout_text;
    // Equality also catches flags that should not be there: in chat mode nothing may follow the
    // model.
    EXPECT_EQ(arguments(), base + c.tail);
    const auto input = lines_of(read_file(rec() / "input"));
    // This stops the test before the indexing below could touch an empty vector. With two lines
    // the request is the first and the user line the last; with one line, back() is that single
    // user line.
    ASSERT_EQ(input.size(), c.initialize ? 2u : 1u) << read_file(rec() / "input");
    if (c.initialize) {
      EXPECT_EQ(input[0], R"({"type":"control_request","request_id":"req_0","request":{"subtype":"initialize"}})");
    }
    // Searching backwards from position 0 can match just at the start, so this is a prefix test:
    // the type and session must open the line, whatever follows.
    EXPECT_EQ(input.back().rfind(R"({"type":"user","session_id":")" + id + "\"", 0), 0u) << input.back();
    EXPECT_NE(input.back().find("Human: hello"), std::string::npos) << input.back();
    // The agent is never told it runs inside another Claude Code.
    EXPECT_EQ(read_file(rec() / "env").find("CLAUDECODE="), std::string::npos);
  }
}

TEST_F(CliAgentModes, CodexsFlagsFollowTheMode) {
  struct Case {
    std::string mode;
    std::string flags;  // between "--json" and "-"
  };
  // In approve mode no flag is added, so the recorded line ends "--json - "; in chat mode it ends
  // "--json --sandbox read-only - ".
  const Case cases[] = {{"auto", "--yolo "}, {"approve", ""}, {"smart_approve", "--full-auto "}, {"chat", "--sandbox read-only "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto ran = run("codex", "gpt-5.2-codex", c.mode, session_id());
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("Codex says hi"), std::string::npos) << ran.stdout_text;
    // The model is given with -m and the effort is "high" although the test sets no effort, so
    // this also pins the default.
    EXPECT_EQ(arguments(), "exec -m gpt-5.2-codex -c model_reasoning_effort=\"high\" --json " + c.flags + "- ");
  }
}

}  // namespace
}  // namespace tovan::cli::testing
