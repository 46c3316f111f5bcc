// The hooks that hear of a finished tool call, through the built program: a plugin of the
// working folder configures them, a loopback model calls a developer tool, on the default
// reply path and on the state machine alike.
#include <fstream>
#include <sstream>

#include "openai_chunks.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Quoted for sh.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class ToolHooksProgram : public ProgramTest {
protected:
  ToolHooksProgram() {
    fs::create_directories(tmp());
    const fs::path hooks = root() / ".agents" / "plugins" / "watch" / "hooks" / "hooks.json";
    fs::create_directories(hooks.parent_path());
    // Every post-tool event appends its payload; PostToolUse also notes how many stored
    // oversized responses the state folder holds at that moment.
    const std::string record = "{ cat; echo; } >> " + quoted(events());
    Json rules{
        {"PostToolUse",
         Json::array({Json{{"hooks", Json::array({Json{{"command", "ls -R " + quoted(root() / "state") +
                                                                      " | grep -c tovan_mcp_response_ > " +
                                                                      quoted(root() / "stored_at_post") + "; " +
                                                                      record}}})}}})},
        {"PostToolUseFailure", Json::array({Json{{"hooks", Json::array({Json{{"command", record}}})}}})},
        // Only a matcher over the command text accepts this one.
        {"AfterShellExecution",
         Json::array({Json{{"matcher", "^printf"}, {"hooks", Json::array({Json{{"command", record}}})}}})},
        {"AfterFileEdit",
         Json::array({Json{{"matcher", "a\\.txt$"}, {"hooks", Json::array({Json{{"command", record}}})}}})}};
    std::ofstream(hooks) << Json{{"hooks", rules}}.dump();
  }

  fs::path tmp() const { return root() / "tmp"; }
  fs::path events() const { return root() / "events.jsonl"; }

  // One headless turn (`run` with `args`) in which the model makes `call`, then answers
  // "done"; gives the second model request and the events the hooks recorded.
  std::pair<Json, std::vector<Json>> turn(loopback::Reply call, bool state_machine,
                                          std::vector<std::string> args = {"run", "-t", "go"}) {
    loopback::Server server;
    server.handle(chat_handler([call](const loopback::RecordedRequest&, int earlier) {
      return earlier == 0 ? call : text_answer("done");
    }));
    auto ran = tovan(args, openai_env(server.url(), {{"TOVAN_MODE", "auto"},
                                                                  {"TOVAN_MAX_TOOL_RESPONSE_SIZE", "50"},
                                                                  {"TMPDIR", tmp().string()},
                                                                  {"TOVAN_STATE_MACHINE", state_machine ? "1" : "0"}}));
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("done"), std::string::npos) << ran.stdout_text << ran.stderr_text;
    Json second;
    const auto bodies = completion_bodies(server);
    EXPECT_EQ(bodies.size(), 2u);
    if (bodies.size() >= 2) second = Json::parse(bodies[1], nullptr, false);
    std::vector<Json> recorded;
    std::istringstream lines(read_file(events()));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) recorded.push_back(Json::parse(line, nullptr, false));
    }
    return {second, recorded};
  }

  // The text of the tool message the model got back.
  static std::string tool_answer(const Json& request) {
    for (const auto& m : request.value("messages", Json::array())) {
      if (m.value("role", "") == "tool") return m.dump();
    }
    return {};
  }
};

std::string described(const Json& e) {
  return e.value("event", "?") + " " + e.value("matcher_context", "-") + " " + e.value("tool_call_id", "-");
}

TEST_F(ToolHooksProgram, AShellCallIsShortenedThenHeardByPostToolUseThenAfterShellExecution) {
  for (bool state_machine : {false, true}) {
    SCOPED_TRACE(state_machine ? "state machine" : "reply loop");
    fs::remove(events());
    const std::string command = "printf '%0200d' 0";
    auto [second, events] = turn(tool_call("shell", Json{{"command", command}}), state_machine);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(described(events[0]), "PostToolUse shell call_1");
    EXPECT_EQ(described(events[1]), "AfterShellExecution " + command + " -");
    for (const auto& e : events) {
      EXPECT_EQ(e.value("tool_name", ""), "shell");
      EXPECT_EQ(e["tool_input"], (Json{{"command", command}}));
      EXPECT_EQ(e.value("working_dir", ""), root().string());
      // The hooks are told what ran, never what it printed.
      EXPECT_FALSE(e.contains("tool_output"));
      EXPECT_FALSE(e.contains("message"));
    }
    // The oversized output was stored before the first hook ran, and the model got the
    // shortened form.
    EXPECT_NE(read_file(root() / "stored_at_post"), "0\n");
    EXPECT_NE(tool_answer(second).find("The response returned from the tool call was larger"), std::string::npos)
        << tool_answer(second);
  }
}

TEST_F(ToolHooksProgram, AFailedShellCallIsHeardOnlyAsAFailure) {
  for (bool state_machine : {false, true}) {
    SCOPED_TRACE(state_machine ? "state machine" : "reply loop");
    fs::remove(events());
    // A non-zero exit flags the result as an error; the matcher would accept the command.
    auto [second, events] = turn(tool_call("shell", Json{{"command", "printf x; exit 3"}}), state_machine);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(described(events[0]), "PostToolUseFailure shell call_1");
    // The hooks do not change what the model is told.
    EXPECT_NE(tool_answer(second).find("Command exited with code 3"), std::string::npos) << tool_answer(second);
  }
}

TEST_F(ToolHooksProgram, AWriteIsHeardAsAFileEditNamingThePath) {
  for (bool state_machine : {false, true}) {
    SCOPED_TRACE(state_machine ? "state machine" : "reply loop");
    fs::remove(events());
    const fs::path file = root() / (state_machine ? "sm" : "loop") / "a.txt";
    auto [second, events] = turn(tool_call("write", Json{{"path", file.string()}, {"content", "hello"}}), state_machine);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(described(events[0]), "PostToolUse write call_1");
    EXPECT_EQ(described(events[1]), "AfterFileEdit " + file.string() + " -");
    EXPECT_EQ(read_file(file), "hello");
  }
}

// The hooks of a new prompt fire once per prompt, however many steps its turn takes:
// SessionStart only for a session's first prompt (a resumed session the model has seen
// does not start again), UserPromptSubmit with the prompt text.
TEST_F(ToolHooksProgram, APromptIsHeardOnceAndAFirstPromptStartsTheSession) {
  const std::string record = "{ cat; echo; } >> " + quoted(events());
  const Json rule = Json::array({Json{{"hooks", Json::array({Json{{"command", record}}})}}});
  std::ofstream(root() / ".agents" / "plugins" / "watch" / "hooks" / "hooks.json")
      << Json{{"hooks", {{"SessionStart", rule}, {"UserPromptSubmit", rule}}}}.dump();
  for (bool state_machine : {false, true}) {
    SCOPED_TRACE(state_machine ? "state machine" : "reply loop");
    fs::remove(events());
    auto [second, heard] = turn(tool_call("shell", Json{{"command", "true"}}), state_machine);
    ASSERT_EQ(heard.size(), 2u) << read_file(events());
    EXPECT_EQ(heard[0].value("event", ""), "SessionStart");
    EXPECT_EQ(heard[1].value("event", ""), "UserPromptSubmit");
    EXPECT_EQ(heard[1].value("message", ""), "go");
    EXPECT_EQ(heard[1].value("matcher_context", ""), "go");
    EXPECT_EQ(heard[0].value("session_id", ""), heard[1].value("session_id", "-"));

    const std::string name = state_machine ? "hooked-sm" : "hooked";
    fs::remove(events());
    ASSERT_EQ(turn(tool_call("shell", Json{{"command", "true"}}), state_machine, {"run", "-n", name, "-t", "go"})
                  .second.size(),
              2u);
    fs::remove(events());
    auto [resumed, again] =
        turn(tool_call("shell", Json{{"command", "true"}}), state_machine, {"run", "-n", name, "-r", "-t", "go"});
    ASSERT_EQ(again.size(), 1u) << read_file(events());
    EXPECT_EQ(again[0].value("event", ""), "UserPromptSubmit");
  }
}

}  // namespace
}  // namespace tovan::cli::testing
