// Claude Code through `tovan term run` in each approval mode: the command line the mode
// asks for, the initialize request only where permission questions come back over the
// stream, and the user line carrying the session.
#include <fstream>

#include "program_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string rather than an error, so a missing recording
// shows up in the assertions on its content.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, which lets the test compare line
// counts exactly.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ClaudeCodeModes : public ProgramTest {
protected:
  // The recording directory has to exist before a run, as its path is handed to the agent in
  // FAKE_RECORD.
  ClaudeCodeModes() {
    fs::create_directories(bin());
    fs::create_directories(rec());
    std::ofstream(bin() / "claude") << "#!/bin/sh\nexec " TOVAN_SOURCE_DIR
                                       "/providers/cli_agents/tests/fake_claude.sh \"$@\"\n";
    fs::permissions(bin() / "claude", fs::perms::owner_all);
  }
  fs::path bin() const { return root() / "agents-bin"; }
  fs::path rec() const { return root() / "rec"; }

  std::string session_id() {
    auto init = tovan({"term", "init", "bash"});
    EXPECT_EQ(init.status.code, 0) << init.stderr_text;
    const std::string key = "export AGENT_SESSION_ID=\"";
    // Takes the text between the quote that ends `key` and the next one: `export
    // AGENT_SESSION_ID="abc"` gives abc.
    const auto start = init.stdout_text.find(key) + key.size();
    return init.stdout_text.substr(start, init.stdout_text.find('"', start) - start);
  }

  // The recorded arguments, one word each, with the prompt file's name made fixed.
  std::string arguments() const {
    auto args = lines_of(read_file(rec() / "args"));
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Every word gets a trailing space, the last included, so the expected strings must end in
      // one too.
      out += (i > 0 && args[i - 1] == "--system-prompt-file" ? "<prompt>" : args[i]) + " ";
    }
    return out;
  }
};

TEST_F(ClaudeCodeModes, TheCommandLineAndFirstLinesFollowTheMode) {
  const std::string base =
      "--input-format stream-json --output-format stream-json --verbose --include-partial-messages "
      "--system-prompt-file <prompt> --model sonnet ";
  struct Case {
    std::string mode;
    std::string tail;
    bool initialize;
  };
  // In chat mode the empty tail means the command line must equal `base` exactly, with no
  // permission flag at all.
  const Case cases[] = {{"auto", "--dangerously-skip-permissions ", false},
                        {"approve", "--permission-prompt-tool stdio ", true},
                        {"smart_approve", "--permission-prompt-tool stdio ", true},
                        {"chat", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Input left by the previous case must not count towards this one; removing a file that is not
    // there is no error.
    fs::remove(rec() / "input");
    const std::string id = session_id();
    // CLAUDECODE is set here on purpose, so that its absence from the agent's recorded environment
    // shows it was dropped on the way.
    auto ran = tovan({"term", "run", "hello"}, {{"TOVAN_PROVIDER", "claude-code"},
                                                {"TOVAN_MODEL", "sonnet"},
                                                {"TOVAN_MODE", c.mode},
                                                {"AGENT_SESSION_ID", id},
                                                {"CLAUDECODE", "1"},
                                                {"TOVAN_SEARCH_PATHS", "[\"" + bin().string() + "\"]"},
                                                {"FAKE_RECORD", rec().string()},
                                                {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                                {"NO_COLOR", "1"}});
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("Claude says hi"), std::string::npos) << ran.stdout_text;
    EXPECT_EQ(arguments(), base + c.tail);
    const auto input = lines_of(read_file(rec() / "input"));
    // Stops the case on a wrong count, which also keeps `input[0]` and `input.back()` within
    // bounds.
    ASSERT_EQ(input.size(), c.initialize ? 2u : 1u) << read_file(rec() / "input");
    if (c.initialize) {
      EXPECT_EQ(input[0], R"({"type":"control_request","request_id":"req_0","request":{"subtype":"initialize"}})");
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The user line is last in both shapes: second after an initialize request, otherwise the only
    // one.
    EXPECT_EQ(input.back().rfind(R"({"type":"user","session_id":")" + id + "\"", 0), 0u) << input.back();
    EXPECT_NE(input.back().find("Human: hello"), std::string::npos) << input.back();
    // The agent is never told it runs inside another Claude Code.
    EXPECT_EQ(read_file(rec() / "env").find("CLAUDECODE="), std::string::npos);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
