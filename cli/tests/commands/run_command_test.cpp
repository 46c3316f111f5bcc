// `tovan run` through the built program: refusals, the three output forms, standard
// input, sessions kept, skipped and resumed, and the extensions a fresh install offers.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "openai_chunks.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;


class RunProgram : public ProgramTest {
protected:
  RunProgram() {
    server.handle(chat_handler(text_answer("All fine.")));
  }

  // The provider comes from the environment unless a test writes a configuration.
  std::map<std::string, std::string> env(bool with_provider = true) {
    auto e = openai_env(server.url(), {{"NO_COLOR", "1"}});
    if (!with_provider) {
      e.erase("TOVAN_PROVIDER");
      e.erase("TOVAN_MODEL");
    }
    return e;
  }

  std::vector<std::string> completion_bodies() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }

  Json stored_sessions() {
    auto listed = tovan({"session", "list", "--format", "json"});
    EXPECT_EQ(listed.status.code, 0) << listed.stderr_text;
    auto parsed = json::parse(listed.stdout_text);
    EXPECT_TRUE(parsed && parsed->is_array()) << listed.stdout_text;
    return parsed ? *parsed : Json::array();
  }

  void write_config(std::string_view yaml) {
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml") << yaml;
  }

  loopback::Server server;
};

TEST_F(RunProgram, BadInputIsRefusedBeforeAnythingIsStored) {
  struct Case {
    std::vector<std::string> args;
    std::string stderr_start;
  };
  const Case cases[] = {
      {{"run"}, "Error: Must provide either --instructions (-i), --text (-t), or --recipe. Use -i - for stdin.\n"},
      {{"run", "-i", "missing.md"},
       "Instruction file not found — did you mean to use tovan run --text?\nNo such file or directory\n"},
      {{"run", "-t", "hi", "--session-id", "abc"}, "Error: --session-id can only be used with --resume flag\n"},
      {{"run", "--recipe", "r.yaml"}, "Error: Failed to read recipe file r.yaml: No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    auto r = tovan(c.args, env());
    EXPECT_EQ(r.status.code, 1) << c.args.back();
    EXPECT_EQ(r.stderr_text, c.stderr_start) << c.args.back();
    EXPECT_EQ(r.stdout_text, "") << c.args.back();
  }
  // Output formats are matched exactly, as the command line lists them.
  auto upper = tovan({"run", "-t", "hi", "--output-format", "JSON"}, env());
  EXPECT_EQ(upper.status.code, 2);
  EXPECT_EQ(upper.stderr_text, "error: invalid value 'JSON' for '--output-format <FORMAT>'\n"
                               "  [possible values: text, json, stream-json]\n\n"
                               "Usage: tovan run [OPTIONS]\n\n"
                               "For more information, try '--help'.\n");
  EXPECT_EQ(upper.stdout_text, "");
  // A recipe that is no YAML names its line, column and file, as a broken configuration file does.
  const fs::path recipe = fs::canonical(root()) / "broken.yaml";
  std::ofstream(recipe) << "title: t\ndescription: d: e\ninstructions: hi\n";
  auto broken = tovan({"run", "--recipe", recipe.string()}, env());
  EXPECT_EQ(broken.status.code, 1);
  EXPECT_EQ(broken.stderr_text,
            "Error: Failed to deserialize value: illegal map value at line 2 column 15 in " + recipe.string() + "\n");
  EXPECT_TRUE(completion_bodies().empty());
  EXPECT_EQ(stored_sessions().size(), 0u);
}

TEST_F(RunProgram, WithoutAProviderTheErrorLineIsShownAndNoSessionIsLeft) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "-t", "hello"},
                                              {"run", "-t", "hello", "--name", "kept"},
                                              {"run", "-t", "hello", "--no-session"}}) {
    auto r = tovan(args, env(false));
    EXPECT_EQ(r.status.code, 1) << args.back();
    EXPECT_NE(r.stderr_text.find("error: No provider configured. Run 'tovan configure' first."), std::string::npos)
        << r.stdout_text << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
  }
  EXPECT_EQ(stored_sessions().size(), 0u);

  // With a provider, the named session is made once it is known.
  auto named = tovan({"run", "-t", "hello", "--name", "kept"}, env());
  ASSERT_EQ(named.status.code, 0) << named.stdout_text << named.stderr_text;
  auto sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].value("name", ""), "kept");
  EXPECT_TRUE(sessions[0].value("user_set_name", false));
}

TEST_F(RunProgram, OneTurnInEachOutputFormatIsLogged) {
  auto text = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(text.status.code, 0) << text.stdout_text << text.stderr_text;
  EXPECT_NE(text.stdout_text.find("All fine."), std::string::npos) << text.stdout_text;

  EXPECT_NE(text.stdout_text.find("tovan is ready"), std::string::npos) << text.stdout_text;

  // The session header goes to standard error: standard output is one JSON document.
  auto as_json = tovan({"run", "-t", "say hi", "--output-format", "json"}, env());
  ASSERT_EQ(as_json.status.code, 0) << as_json.stderr_text;
  auto doc = json::parse(as_json.stdout_text);
  ASSERT_TRUE(doc) << as_json.stdout_text;
  EXPECT_EQ((*doc)["metadata"].value("status", ""), "completed") << as_json.stdout_text;
  EXPECT_NE(as_json.stderr_text.find("tovan is ready"), std::string::npos) << as_json.stderr_text;

  // Every line is one JSON event, the last one closing the run.
  auto streamed = tovan({"run", "-t", "say hi", "--output-format", "stream-json"}, env());
  ASSERT_EQ(streamed.status.code, 0) << streamed.stderr_text;
  EXPECT_NE(streamed.stderr_text.find("tovan is ready"), std::string::npos) << streamed.stderr_text;
  std::string last;
  std::istringstream lines(streamed.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(json::parse(line)) << line;
    last = line;
  }
  auto end = json::parse(last);
  ASSERT_TRUE(end) << streamed.stdout_text;
  EXPECT_EQ(end->value("type", ""), "complete") << last;

  EXPECT_EQ(completion_bodies().size(), 3u);
  EXPECT_EQ(stored_sessions().size(), 3u);
  const std::string logs = log_text();
  for (const char* record : {"Headless session started", "Session completed", "Session duration"}) {
    EXPECT_NE(logs.find(record), std::string::npos) << record;
  }
  EXPECT_NE(logs.find("\"session_type\":\"run\""), std::string::npos) << logs.substr(0, 2000);
  EXPECT_NE(logs.find("\"exit_type\":\"normal\""), std::string::npos);
}

TEST_F(RunProgram, StandardInputNoSessionAndResume) {
  auto piped = tovan({"run", "-i", "-"}, env(), "question from stdin");
  ASSERT_EQ(piped.status.code, 0) << piped.stdout_text << piped.stderr_text;
  ASSERT_EQ(completion_bodies().size(), 1u);
  EXPECT_NE(completion_bodies()[0].find("question from stdin"), std::string::npos);
  ASSERT_EQ(stored_sessions().size(), 1u);

  auto resumed = tovan({"run", "--resume", "-t", "and a follow-up"}, env());
  ASSERT_EQ(resumed.status.code, 0) << resumed.stdout_text << resumed.stderr_text;
  ASSERT_EQ(completion_bodies().size(), 2u);
  const std::string second = completion_bodies()[1];
  EXPECT_NE(second.find("question from stdin"), std::string::npos) << second;
  EXPECT_NE(second.find("All fine."), std::string::npos) << second;
  EXPECT_NE(second.find("and a follow-up"), std::string::npos) << second;
  auto sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].value("message_count", 0), 4);
  // The resumed run's closing count: the history it read and the two messages it added.
  EXPECT_NE(log_text().find("\"message_count\":4"), std::string::npos);
  // The service sees which session each request belongs to, the resumed one included.
  const std::string id = sessions[0].value("id", "");
  ASSERT_FALSE(id.empty());
  for (const auto& r : server.requests()) {
    if (r.target.find("/chat/completions") != std::string::npos) {
      EXPECT_EQ(r.header("agent-session-id"), id);
    }
  }

  auto unsaved = tovan({"run", "--no-session", "-t", "forget me"}, env());
  ASSERT_EQ(unsaved.status.code, 0) << unsaved.stdout_text << unsaved.stderr_text;
  EXPECT_EQ(completion_bodies().size(), 3u);
  EXPECT_EQ(stored_sessions().size(), 1u);

  // A resumed run's JSON document carries the whole history, not only this turn's.
  auto as_json = tovan({"run", "--resume", "-t", "one more", "--output-format", "json"}, env());
  ASSERT_EQ(as_json.status.code, 0) << as_json.stderr_text;
  auto doc = json::parse(as_json.stdout_text);
  ASSERT_TRUE(doc) << as_json.stdout_text;
  std::vector<std::string> texts;
  for (const auto& message : (*doc)["messages"]) {
    for (const auto& item : message["content"]) texts.push_back(item.value("text", ""));
  }
  EXPECT_THAT(texts, ::testing::ElementsAre("question from stdin", "All fine.", "and a follow-up", "All fine.",
                                            "one more", "All fine."))
      << as_json.stdout_text;
}

// A configuration naming only the provider: the developer extension is on by default
// and its tools reach the model under their own names.
TEST_F(RunProgram, AFreshInstallOffersTheDeveloperTools) {
  write_config("TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n");
  auto r = tovan({"run", "-t", "list the files"}, env(false));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  ASSERT_EQ(completion_bodies().size(), 1u);
  auto body = json::parse(completion_bodies()[0]);
  ASSERT_TRUE(body);
  std::vector<std::string> tools;
  for (const auto& t : (*body)["tools"]) tools.push_back(t["function"].value("name", ""));
  EXPECT_NE(std::find(tools.begin(), tools.end(), "shell"), tools.end()) << completion_bodies()[0].substr(0, 400);
  EXPECT_NE(std::find(tools.begin(), tools.end(), "write"), tools.end());
}

// A plugin of the working folder whose .mcp.json starts a server (here the program's own
// tutorial server): the headless run starts it and offers the model its tool.
TEST_F(RunProgram, APluginsMcpServerIsStartedForTheRun) {
  const fs::path plugin = root() / ".agents" / "plugins" / "demo";
  fs::create_directories(plugin);
  std::ofstream(plugin / ".mcp.json") << R"({"mcpServers":{"guide":{"command":")" << tovan::program_under_test::path()
                                      << R"(","args":["mcp","tutorial"]}}})";
  auto r = tovan({"run", "-t", "what can you do"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  ASSERT_EQ(completion_bodies().size(), 1u);
  auto body = json::parse(completion_bodies()[0]);
  ASSERT_TRUE(body) << completion_bodies()[0].substr(0, 400);
  std::vector<std::string> tools;
  for (const auto& t : (*body)["tools"]) tools.push_back(t["function"].value("name", ""));
  EXPECT_NE(std::find_if(tools.begin(), tools.end(),
                         [](const std::string& n) { return n.ends_with("__load_tutorial"); }),
            tools.end())
      << completion_bodies()[0].substr(0, 600);
}

// Every entry of the platform registry has a client in this program, so an enabled one
// starts: no failure is shown and its tool reaches the model. (An entry without a client
// fails by name; the extension manager's tests show that text.)
TEST_F(RunProgram, AnEnabledPlatformExtensionStartsAndOffersItsTool) {
  write_config(
      "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\nextensions:\n  analyze:\n    enabled: true\n    type: platform\n"
      "    name: analyze\n    description: code\n    bundled: true\n");
  auto r = tovan({"run", "-t", "hi"}, env(false));
  const std::string shown = r.stdout_text + r.stderr_text;
  EXPECT_EQ(shown.find("not available in this build"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Failed to start extension"), std::string::npos) << shown;
  ASSERT_FALSE(completion_bodies().empty()) << shown;
  EXPECT_NE(completion_bodies()[0].find("\"name\":\"analyze\""), std::string::npos)
      << completion_bodies()[0].substr(0, 600);
}

// With approvals required and nobody to ask, the turn ends with the configuration error;
// the prompt itself was already stored.
TEST_F(RunProgram, AToolCallUnderApproveModeEndsTheHeadlessTurn) {
  write_config("TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n");
  server.handle([](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) {
      return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    }
    return loopback::Reply::sse_data(
        {R"({"id":"c2","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"t1","type":"function","function":{"name":"shell","arguments":"{\"command\":\"echo hi\"}"}}]}}]})",
         R"({"id":"c2","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})", "[DONE]"});
  });
  auto e = env(false);
  e["TOVAN_MODE"] = "approve";
  auto r = tovan({"run", "-t", "run echo"}, e);
  EXPECT_EQ(r.status.code, 1);
  EXPECT_NE(r.stderr_text.find("Tool approval required in non-interactive mode with TovanMode::approve."),
            std::string::npos)
      << r.stdout_text << r.stderr_text;
  // The call is shown, but its command never ran: "hi" is only in its arguments.
  const std::string& shown = r.stdout_text;
  ASSERT_NE(shown.find("    command: echo hi\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hi\n"), shown.find("echo hi\n") + 5) << shown;
  EXPECT_EQ(shown.rfind("hi\n"), shown.find("hi\n")) << shown;
  auto sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_GE(sessions[0].value("message_count", 0), 1);
}

// A model that asks for the same shell command, ids t1, t2, ... across the reply; each
// entry of `rounds` is one user message: that many calls, then "Done.". Past the last
// round it only says "Done.".
class RepeatingModel {
public:
  RepeatingModel(loopback::Server& server, std::string command, std::vector<int> rounds) : rounds_(std::move(rounds)) {
    server.handle([this, command](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      std::lock_guard lock(mutex_);
      if (!next_is_call()) return text_answer("Done.");
      const std::string id = "t" + std::to_string(++calls_);
      return loopback::Reply::sse_data(
          {R"({"id":"c2","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":")" +
               id + R"(","type":"function","function":{"name":"shell","arguments":"{\"command\":\")" + command +
               R"(\"}"}}]}}]})",
           R"({"id":"c2","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})", "[DONE]"});
    });
  }
  RepeatingModel(loopback::Server& server, std::string command, int calls)
      : RepeatingModel(server, std::move(command), std::vector<int>{calls}) {}

private:
  // Whether the request now served is a tool call of the current round.
  bool next_is_call() {
    int n = served_++;
    for (int round : rounds_) {
      if (n < round) return true;
      if (n == round) return false;
      n -= round + 1;
    }
    return false;
  }

  std::vector<int> rounds_;
  std::mutex mutex_;
  int served_ = 0;
  int calls_ = 0;
};

// The tool result the model was sent for the call with that id.
std::string tool_result_in(const std::string& body, const std::string& call_id) {
  auto parsed = json::parse(body);
  if (!parsed) return {};
  for (const auto& m : (*parsed)["messages"]) {
    if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == call_id) return m["content"].dump();
  }
  return {};
}

TEST_F(RunProgram, IdenticalToolCallsPastTheLimitAreRefused) {
  write_config("TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n");
  RepeatingModel model(server, "echo same", 3);
  auto r = tovan({"run", "-t", "loop", "--max-tool-repetitions", "2"}, env(false));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(tool_result_in(bodies[1], "t1").find("same"), std::string::npos) << bodies[1];
  EXPECT_NE(tool_result_in(bodies[2], "t2").find("same"), std::string::npos) << bodies[2];
  const std::string third = tool_result_in(bodies[3], "t3");
  EXPECT_NE(third.find("The user has declined to run this tool"), std::string::npos) << bodies[3];
  EXPECT_EQ(third.find("same"), std::string::npos) << third;
}

// The count starts again with each user message, yet within one it still refuses.
TEST_F(RunProgram, RepeatsAreCountedWithinOneUserMessage) {
  write_config("TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n");
  RepeatingModel model(server, "echo same", {3, 1});
  auto r = tovan({"run", "-t", "loop", "--interactive", "--max-tool-repetitions", "2"}, env(false), "once more\n");
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 6u) << r.stdout_text << r.stderr_text;
  EXPECT_NE(tool_result_in(bodies[2], "t2").find("same"), std::string::npos) << bodies[2];
  EXPECT_NE(tool_result_in(bodies[3], "t3").find("The user has declined to run this tool"), std::string::npos)
      << bodies[3];
  EXPECT_NE(bodies[4].find("once more"), std::string::npos) << bodies[4];
  const std::string fourth = tool_result_in(bodies[5], "t4");
  EXPECT_NE(fourth.find("same"), std::string::npos) << fourth;
  EXPECT_EQ(fourth.find("declined"), std::string::npos) << fourth;
}

TEST_F(RunProgram, AToolResultOverTheSizeLimitReachesTheModelAsAFile) {
  write_config("TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n");
  RepeatingModel model(server, "printf %0300d 7", 1);
  const fs::path tmp = root() / "tmp";
  fs::create_directories(tmp);
  // What a killed process left goes; a running one's folder stays.
  const fs::path responses = root() / "state" / "tool_responses";
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  for (const pid_t pid : {gone, ::getpid()}) {
    fs::create_directories(responses / std::to_string(pid));
    std::ofstream(responses / std::to_string(pid) / "tovan_mcp_response_old.txt") << "old";
  }
  auto e = env(false);
  e["TOVAN_MAX_TOOL_RESPONSE_SIZE"] = "100";
  e["TMPDIR"] = tmp.string();
  auto r = tovan({"run", "-t", "print a lot"}, e);
  EXPECT_FALSE(fs::exists(responses / std::to_string(gone)));
  EXPECT_TRUE(fs::exists(responses / std::to_string(::getpid()) / "tovan_mcp_response_old.txt"));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const std::string result = tool_result_in(bodies[1], "t1");
  EXPECT_NE(result.find("is stored in the file"), std::string::npos) << result;
  EXPECT_EQ(result.find("0000000000000000000000000000000000000000"), std::string::npos) << result;
  // The file was the run's own, in the state folder: it went with the program, and the
  // temporary folder never held one.
  const std::string folder = (root() / "state" / "tool_responses").string() + "/";
  const auto at = result.find(folder);
  ASSERT_NE(at, std::string::npos) << result;
  const fs::path stored = result.substr(at);
  EXPECT_EQ(stored.filename().string().rfind("tovan_mcp_response_", 0), 0u) << stored;
  EXPECT_FALSE(fs::exists(stored)) << stored;
  EXPECT_FALSE(fs::exists(stored.parent_path())) << stored;
  for (const auto& f : fs::directory_iterator(tmp)) {
    EXPECT_FALSE(f.path().filename().string().starts_with("tovan_mcp_response_")) << f.path();
  }
}

TEST_F(RunProgram, AStoredToolResultIsReadableDuringTheRun) {
  write_config("TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n");
  // The second call counts the bytes of the file that the first one's answer named.
  server.handle(chat_handler([](const loopback::RecordedRequest& r, int earlier) {
    if (earlier == 0) return tool_call("shell", {{"command", "printf %0300d 7"}}, "t1");
    if (earlier == 1) {
      const auto at = r.body.find("search in: ") + 11;
      const auto end = r.body.find(".txt", at) + 4;
      return tool_call("shell", {{"command", "wc -c < " + r.body.substr(at, end - at)}}, "t2");
    }
    return text_answer("done");
  }));
  auto e = env(false);
  e["TOVAN_MAX_TOOL_RESPONSE_SIZE"] = "100";
  auto r = tovan({"run", "-t", "print a lot"}, e);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(tool_result_in(bodies[2], "t2").find("300"), std::string::npos) << tool_result_in(bodies[2], "t2");
}

}  // namespace
}  // namespace tovan::cli::testing
