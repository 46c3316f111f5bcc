// The tool round of a headless turn, through the built program against a loopback
// model: calls of tools the turn did not offer are refused, a shell call ends with the
// answer in every output format, an extension that dies during its call fails that
// call without ending the program, and long shell output is saved with a hint in the
// commands of the shell in use.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "node_peers.hpp"
#include "output_lines.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

// What a sanitizer build writes when the program corrupts its memory.
void expect_no_sanitizer_report(const std::string& stderr_text) {
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(stderr_text.find(mark), std::string::npos) << stderr_text;
  }
}

// The text results of the tool calls a completion request carried.
std::vector<std::string> tool_results_of(const std::string& body) {
  std::vector<std::string> out;
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return out;
  for (const auto& m : parsed.value("messages", nlohmann::json::array())) {
    if (m.value("role", "") == "tool") out.push_back(m["content"].dump());
  }
  return out;
}

// The member names of each tool call the assistant messages of a completion request carried.
std::vector<std::set<std::string>> tool_call_keys_of(const std::string& body) {
  std::vector<std::set<std::string>> out;
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return out;
  for (const auto& m : parsed.value("messages", nlohmann::json::array())) {
    for (const auto& call : m.value("tool_calls", nlohmann::json::array())) {
      std::set<std::string>& keys = out.emplace_back();
      for (const auto& [key, value] : call.items()) keys.insert(key);
    }
  }
  return out;
}

class ToolRoundProgram : public ProgramTest {
protected:
  // One headless turn: the model calls what `call` says, then answers "done".
  std::vector<std::string> turn(std::function<loopback::Reply(const std::string& body)> call,
                                std::map<std::string, std::string> extra = {}) {
    const std::string id = term_session_id();

    loopback::Server server;
    server.handle(chat_handler([&call](const loopback::RecordedRequest& r, int earlier) {
      return earlier == 0 ? call(r.body) : text_answer("done");
    }));
    auto env = openai_env(server.url(), {{"AGENT_SESSION_ID", id}});
    for (auto& [k, v] : extra) env.insert({k, v});
    auto ran = tovan({"term", "run", "go"}, env);
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("done"), std::string::npos) << ran.stdout_text;
    return completion_bodies(server);
  }
};

TEST_F(ToolRoundProgram, ACallOfAToolThatWasNotOfferedIsRefused) {
  auto bodies = turn([](const std::string&) { return tool_call("nosuch__tool", nlohmann::json{{"x", 1}}); });
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("Tool 'nosuch__tool' was not advertised for this model turn"), std::string::npos)
      << bodies[1];
}

// The model calls the shell, reads its output and answers: on both turn roads the run
// ends with status 0 and that answer, as text, as one JSON document, and as a stream of
// events that closes with "complete".
TEST_F(ToolRoundProgram, AShellCallEndsWithTheAnswerInEveryFormat) {
  const std::string answer = "The shell said hello.";
  const std::vector<std::pair<bool, std::string>> runs = {
      {false, "text"}, {false, "json"}, {false, "stream-json"}, {true, "text"}, {true, "json"}, {true, "stream-json"}};
  for (const auto& [state_machine, format] : runs) {
    SCOPED_TRACE(format + (state_machine ? ", state machine" : ", reply loop"));
    std::map<std::string, std::string> settings{{"NO_COLOR", "1"}};
    if (state_machine) settings["TOVAN_STATE_MACHINE"] = "1";
    loopback::Server server;
    server.handle(chat_handler([&answer](const loopback::RecordedRequest&, int earlier) {
      return earlier == 0 ? shell_call("echo shell-$((40+2))", "shell") : text_answer(answer);
    }));
    auto ran = tovan({"run", "--output-format", format, "-t", "run echo"}, openai_env(server.url(), settings));
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    expect_no_sanitizer_report(ran.stderr_text);
    const auto bodies = completion_bodies(server);
    ASSERT_EQ(bodies.size(), 2u) << ran.stdout_text << ran.stderr_text;
    const auto results = tool_results_of(bodies[1]);
    ASSERT_EQ(results.size(), 1u) << bodies[1];
    EXPECT_NE(results[0].find("shell-42"), std::string::npos) << results[0];
    // The call goes back in the standard shape: the tool's own metadata (its owning
    // extension) is not a member a strict server accepts.
    EXPECT_THAT(tool_call_keys_of(bodies[1]), ::testing::ElementsAre(std::set<std::string>{"id", "type", "function"}))
        << bodies[1];
    if (format == "text") {
      EXPECT_TRUE(ran.stdout_text.ends_with(answer + "\n")) << ran.stdout_text;
    } else if (format == "json") {
      const auto doc = nlohmann::json::parse(ran.stdout_text, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << ran.stdout_text;
      EXPECT_EQ(doc["metadata"].value("status", ""), "completed") << ran.stdout_text;
      EXPECT_NE(doc["messages"].dump().find(answer), std::string::npos) << ran.stdout_text;
      EXPECT_NE(doc["messages"].dump().find("shell-42"), std::string::npos) << ran.stdout_text;
    } else {
      const auto lines = lines_of(ran.stdout_text);
      ASSERT_FALSE(lines.empty());
      for (const auto& line : lines) {
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
      }
      EXPECT_EQ(nlohmann::json::parse(lines.back(), nullptr, false).value("type", ""), "complete") << lines.back();
      EXPECT_NE(ran.stdout_text.find(answer), std::string::npos) << ran.stdout_text;
    }
  }
}

// An outside MCP server exits while it runs the model's call: the call fails with a
// result the model reads, the model answers, and the run ends as a finished one.
TEST_F(ToolRoundProgram, AnExtensionThatDiesDuringItsCallFailsOnlyThatCall) {
  const auto record = root() / "record";
  std::filesystem::create_directories(record);
  std::filesystem::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  dying: {enabled: true, type: stdio, name: dying, cmd: " << node << ", args: [" << peers
      << "/mcp_dying_server.mjs, " << record.string() << "], timeout: 60}\n";
  for (const std::string format : {"text", "json"}) {
    SCOPED_TRACE(format);
    std::filesystem::remove(record / "called");
    loopback::Server server;
    server.handle(chat_handler([](const loopback::RecordedRequest&, int earlier) {
      return earlier == 0 ? tool_call("dying__die", nlohmann::json::object()) : text_answer("The tool broke.");
    }));
    auto ran = tovan({"run", "--output-format", format, "-t", "call it"}, openai_env(server.url(), {{"NO_COLOR", "1"}}));
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    expect_no_sanitizer_report(ran.stderr_text);
    EXPECT_TRUE(std::filesystem::exists(record / "called"));
    const auto bodies = completion_bodies(server);
    ASSERT_EQ(bodies.size(), 2u) << ran.stdout_text << ran.stderr_text;
    const auto results = tool_results_of(bodies[1]);
    ASSERT_EQ(results.size(), 1u) << bodies[1];
    EXPECT_NE(results[0].find("The tool call returned the following error:"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("Transport closed"), std::string::npos) << results[0];
    if (format == "text") {
      // The user sees the failed call, then the answer.
      const auto failure = ran.stdout_text.find("Transport closed");
      ASSERT_NE(failure, std::string::npos) << ran.stdout_text;
      EXPECT_NE(ran.stdout_text.find("The tool broke.", failure), std::string::npos) << ran.stdout_text;
    } else {
      const auto doc = nlohmann::json::parse(ran.stdout_text, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << ran.stdout_text;
      EXPECT_EQ(doc["metadata"].value("status", ""), "completed") << ran.stdout_text;
      const std::string messages = doc["messages"].dump();
      EXPECT_NE(messages.find("\"status\":\"error\""), std::string::npos) << messages;
      EXPECT_NE(messages.find("The tool broke."), std::string::npos) << messages;
    }
  }
}

// Output too long for the model is saved, and the note names commands of the shell that
// ran the command for reading the rest.
TEST_F(ToolRoundProgram, LongShellOutputIsSavedWithCommandsOfTheShellInUse) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    ASSERT_TRUE(std::filesystem::exists(shell)) << shell;
    std::string tool_text;
    std::string saved_text;
    loopback::Server server;
    server.handle(chat_handler([&](const loopback::RecordedRequest& r, int earlier) {
      if (earlier == 0) return shell_call("seq 1 2500");
      for (const auto& m : nlohmann::json::parse(r.body).at("messages")) {
        if (m.value("role", "") == "tool") tool_text = m.dump();
      }
      // The saved file lasts as long as the session: read it while the turn waits here.
      const std::string marker = "Full output saved to ";
      if (const auto at = tool_text.find(marker); at != std::string::npos) {
        const auto start = at + marker.size();
        std::ifstream file(tool_text.substr(start, tool_text.find(". Read it", start) - start));
        saved_text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
      return text_answer("done");
    }));
    auto ran = tovan({"term", "run", "go"},
                     openai_env(server.url(), {{"AGENT_SESSION_ID", term_session_id()}, {"TOVAN_SHELL", shell}}));
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(tool_text.find("Output exceeded 2000 line limit (2500 lines total). Full output saved to "),
              std::string::npos) << tool_text;
    EXPECT_NE(tool_text.find("Read it with shell commands like `head -n 200`, `grep`, or `sed -n '101,200p'` up "
                             "to 2000 lines at a time."),
              std::string::npos) << shell << tool_text;
    EXPECT_EQ(tool_text.find("PowerShell"), std::string::npos) << tool_text;
    EXPECT_TRUE(saved_text.starts_with("1\n2\n")) << saved_text.substr(0, 40);
    EXPECT_NE(saved_text.find("\n2499\n2500"), std::string::npos) << saved_text.size();
  }
}

}  // namespace
}  // namespace tovan::cli::testing
