// What the log file tells of one tool call, through the built program: a loopback model
// calls the shell tool, a plugin's PreToolUse rule lets it run, denies it or fails, and
// the JSON lines of the log carry the call's span with its input and the refusal's kind,
// and the debug lines that frame the waits for the model and the tool.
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

class ToolDispatchLog : public ProgramTest {
protected:
  // The plugin "guard" of the working folder, with one PreToolUse command; none: no hooks.
  void pre_tool_use(std::optional<Json> action) {
    const fs::path hooks = root() / ".agents" / "plugins" / "guard" / "hooks" / "hooks.json";
    fs::remove(hooks);
    if (!action) return;
    fs::create_directories(hooks.parent_path());
    Json rules{{"PreToolUse", Json::array({Json{{"matcher", "^shell$"}, {"hooks", Json::array({*action})}}})}};
    std::ofstream(hooks) << Json{{"hooks", rules}}.dump();
  }

  // One headless turn in which the model calls shell once, then answers "done"; gives
  // the log lines of this run and the tool message the model got back.
  std::pair<std::vector<Json>, std::string> turn(bool state_machine) {
    fs::remove_all(root() / "state" / "logs");
    loopback::Server server;
    server.handle(chat_handler([](const loopback::RecordedRequest&, int earlier) {
      return earlier == 0 ? tool_call("shell", Json{{"command", "echo hi"}}) : text_answer("done");
    }));
    auto ran = tovan({"run", "-t", "go"},
                     openai_env(server.url(), {{"TOVAN_MODE", "auto"},
                                               {"TOVAN_LOG", "tovan=debug"},
                                               {"OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "True"},
                                               {"TOVAN_STATE_MACHINE", state_machine ? "1" : "0"}}));
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    std::string answer;
    const auto bodies = completion_bodies(server);
    EXPECT_EQ(bodies.size(), 2u);
    if (bodies.size() >= 2) {
      for (const auto& m : Json::parse(bodies[1], nullptr, false).value("messages", Json::array())) {
        if (m.value("role", "") == "tool") answer = m.dump();
      }
    }
    std::vector<Json> lines;
    std::istringstream text(all_logs(root() / "state"));
    for (std::string line; std::getline(text, line);) {
      if (!line.empty()) lines.push_back(Json::parse(line, nullptr, false));
    }
    return {lines, answer};
  }
};

std::string message_of(const Json& line) { return line.value("fields", Json::object()).value("message", ""); }

// The lines whose message is `message`, in order.
std::vector<Json> with_message(const std::vector<Json>& lines, std::string_view message) {
  std::vector<Json> out;
  for (const auto& l : lines) {
    if (message_of(l) == message) out.push_back(l);
  }
  return out;
}

// The first line's index whose message is `message`; the line count when none is.
std::size_t index_of(const std::vector<Json>& lines, std::string_view message) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (message_of(lines[i]) == message) return i;
  }
  return lines.size();
}

TEST_F(ToolDispatchLog, AnAllowedCallIsLoggedInsideItsSpanWithItsInput) {
  pre_tool_use(std::nullopt);
  for (bool state_machine : {false, true}) {
    SCOPED_TRACE(state_machine ? "state machine" : "reply loop");
    auto [lines, answer] = turn(state_machine);
    EXPECT_NE(answer.find("hi"), std::string::npos) << answer;
    const auto start = with_message(lines, "WAITING_TOOL_START: shell");
    const auto end = with_message(lines, "WAITING_TOOL_END: shell");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(start[0].value("level", ""), "DEBUG");
    EXPECT_EQ(start[0].value("target", ""), "tovan::agents::agent");
    EXPECT_LT(index_of(lines, "WAITING_TOOL_START: shell"), index_of(lines, "WAITING_TOOL_END: shell"));
    // Two model requests, each framed by its wait; the tool runs between them.
    EXPECT_EQ(with_message(lines, "WAITING_LLM_STREAM_START").size(), 2u);
    EXPECT_EQ(with_message(lines, "WAITING_LLM_STREAM_END").size(), 2u);
    EXPECT_EQ(with_message(lines, "WAITING_LLM_STREAM_END")[0].value("target", ""), "tovan::agents::reply_parts");
    EXPECT_LT(index_of(lines, "WAITING_LLM_STREAM_END"), index_of(lines, "WAITING_TOOL_START: shell"));
    const Json span = start[0].value("span", Json::object());
    if (state_machine) {
      EXPECT_EQ(span.value("name", ""), "execute_tool");
      continue;
    }
    EXPECT_EQ(span.value("name", ""), "dispatch_tool_call");
    EXPECT_EQ(span.value("input", ""), R"({"tool":"shell","arguments":{"command":"echo hi"}})");
    EXPECT_EQ(span.value("gen_ai.tool.call.arguments", ""), R"({"command":"echo hi"})");
    EXPECT_EQ(span.value("gen_ai.tool.call.id", ""), "call_1");
    EXPECT_FALSE(span.contains("error.type")) << span.dump();
  }
}

TEST_F(ToolDispatchLog, ARefusalNamesItsKindOnTheSpanAndTheToolNeverStarts) {
  struct Case {
    Json action;
    std::string error_type;
    std::string answer_start;
  };
  const Case cases[] = {
      {Json{{"command", R"(cat > /dev/null; echo '{"decision":"block","reason":"no shell"}')"}}, "hook_denied",
       "Tool call denied by policy hook `guard`: no shell."},
      {Json{{"command", "cat > /dev/null; exit 1"}, {"on_failure", "block"}}, "hook_failed",
       "Tool call blocked because policy hook `guard` could not complete:"},
  };
  for (const auto& c : cases) {
    pre_tool_use(c.action);
    for (bool state_machine : {false, true}) {
      SCOPED_TRACE(c.error_type + (state_machine ? " state machine" : " reply loop"));
      auto [lines, answer] = turn(state_machine);
      EXPECT_NE(answer.find(c.answer_start), std::string::npos) << answer;
      EXPECT_EQ(answer.find("hi\\n"), std::string::npos) << answer;
      EXPECT_TRUE(with_message(lines, "WAITING_TOOL_START: shell").empty());
      const auto stopped = with_message(lines, "Tool call stopped by policy hook");
      ASSERT_EQ(stopped.size(), 1u);
      const Json span = stopped[0].value("span", Json::object());
      EXPECT_EQ(span.value("name", ""), state_machine ? "execute_tool" : "dispatch_tool_call");
      EXPECT_EQ(span.value("error.type", ""), c.error_type);
      EXPECT_EQ(span.value("gen_ai.tool.name", ""), "shell");
      EXPECT_EQ(stopped[0]["fields"].value("hook", ""), "guard");
    }
  }
}

}  // namespace
}  // namespace tovan::cli::testing
