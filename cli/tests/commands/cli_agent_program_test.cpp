// The command-line agents as the model of the built program: each kind's fake records its
// arguments and input, prints its own format, and is gone when the run is over.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "program_fixture.hpp"
#include "../test_files.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

struct Kind {
  const char* provider;
  const char* program;   // the name looked up on the search paths
  const char* command;   // the setting naming the program
  const char* model;
  std::string output;    // what the fake prints
  const char* answer;
  const char* input = "stdin";  // where the fake keeps what it read
};

// claude is one long-lived process speaking stream-json; its stand-in is shared with the
// provider's own tests.
const std::string kClaude = "exec " TOVAN_SOURCE_DIR "/providers/cli_agents/tests/fake_claude.sh \"$@\"\n";

const Kind kKinds[] = {
    {"gemini-cli", "gemini", "GEMINI_CLI_COMMAND", "gemini-2.5-flash",
     "echo '{\"type\":\"init\",\"session_id\":\"g-1\"}'\n"
     "echo 'not json'\n"
     "echo '{\"type\":\"message\",\"role\":\"assistant\",\"content\":\"Gemini says hi\"}'\n"
     "echo '{\"type\":\"result\",\"stats\":{\"input_tokens\":3,\"output_tokens\":2}}'\n",
     "Gemini says hi"},
    {"codex", "codex", "CODEX_COMMAND", "gpt-5.2",
     "echo '{\"type\":\"thread.started\"}'\n"
     "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Codex says hi\"}}'\n"
     "echo '{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}'\n",
     "Codex says hi"},
    {"cursor-agent", "cursor-agent", "CURSOR_AGENT_COMMAND", "auto",
     "echo '{\"type\":\"system\"}'\necho '{\"type\":\"result\",\"result\":\"Cursor says hi\",\"is_error\":false}'\n",
     "Cursor says hi"},
    {"claude-code", "claude", "CLAUDE_CODE_COMMAND", "sonnet", kClaude, "Claude says hi", "input"},
};

class CliAgentProgram : public ProgramTest {
protected:
  CliAgentProgram() {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(rec());
  }
  std::filesystem::path bin() const { return root() / "agents-bin"; }
  std::filesystem::path rec() const { return root() / "rec"; }

  // Writes `name` into the search-path folder: it records its arguments, PATH, pid and input.
  void install(const std::string& name, const std::string& body) {
    const auto script = bin() / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" > \"$FAKE_RECORD/args\"\n"
                          << "echo \"$PATH\" > \"$FAKE_RECORD/path\"\n"
                          << "echo $$ > \"$FAKE_RECORD/pid\"\n"
                          // claude keeps its input open for later turns; the others get it whole.
                          << (name == "claude" ? "" : "cat > \"$FAKE_RECORD/stdin\"\n")
                          << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  std::string recorded(const char* what) const { return read_file(rec() / what); }

  std::map<std::string, std::string> env(const Kind& k, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e{{"TOVAN_PROVIDER", k.provider},
                                         {"TOVAN_MODEL", k.model},
                                         {"TOVAN_SEARCH_PATHS", "[\"" + bin().string() + "\"]"},
                                         {"FAKE_RECORD", rec().string()},
                                         {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                         {"NO_COLOR", "1"}};
    for (auto& [key, v] : extra) e[key] = v;
    return e;
  }

  // Gone, or dead and waiting for whoever adopted it to reap it.
  bool fake_gone(const char* pid_file = "pid") const {
    const auto pid = std::stoi(recorded(pid_file));
    if (::kill(pid, 0) != 0) return true;
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }
};

TEST_F(CliAgentProgram, EachKindAnswersThroughTermRunAndLeavesNoChild) {
  for (const auto& k : kKinds) {
    // A session keeps the provider it started with, so each kind gets its own.
    const auto id = term_session_id();
    install(k.program, k.output);
    auto ran = tovan({"term", "run", "what", "now?"}, env(k, {{"AGENT_SESSION_ID", id}}));
    ASSERT_EQ(ran.status.code, 0) << k.provider << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find(k.answer), std::string::npos) << k.provider << ran.stdout_text;
    EXPECT_NE(recorded(k.input).find("what now?"), std::string::npos) << k.provider << recorded(k.input);
    if (std::string_view(k.input) == "stdin") {
      EXPECT_TRUE(recorded("path").starts_with(bin().string() + ":")) << k.provider << recorded("path");
    }
    EXPECT_TRUE(fake_gone()) << k.provider;
  }
}

// A context limit of 0 cannot be used: a model's turn fails before its first request,
// since deciding on compaction needs the limit. An agent program keeps its conversation
// itself, so its turn never asks and goes on, the turn context sent without a known limit.
TEST_F(CliAgentProgram, AZeroContextLimitFailsAModelTurnButNotAnAgentsTurn) {
  loopback::Server server;
  auto refused = tovan({"run", "-t", "hi"}, openai_env(server.url(), {{"TOVAN_CONTEXT_LIMIT", "0"}, {"NO_COLOR", "1"}}));
  EXPECT_EQ(refused.status.code, 1) << refused.stdout_text;
  EXPECT_NE(refused.stderr_text.find("Error: TOVAN_CONTEXT_LIMIT must be greater than 0\n"), std::string::npos)
      << refused.stderr_text;
  EXPECT_EQ(server.request_count(), 0u);

  const Kind& gemini = kKinds[0];
  install(gemini.program, gemini.output);
  auto ran = tovan({"run", "-t", "hi"}, env(gemini, {{"TOVAN_CONTEXT_LIMIT", "0"}}));
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  EXPECT_NE(ran.stdout_text.find(gemini.answer), std::string::npos) << ran.stdout_text;
  EXPECT_NE(recorded("stdin").find("<turn-context>"), std::string::npos) << recorded("stdin");
}

// A recipe that wants a structured answer cannot be served by an agent program, which
// never gets the final-output tool: the refusal is the run's failure on either engine,
// said on standard error, and the agent is never started.
TEST_F(CliAgentProgram, ARecipeWithAStructuredAnswerFailsTheRunBeforeTheAgentStarts) {
  const Kind& gemini = kKinds[0];
  install(gemini.program, gemini.output);
  std::ofstream(root() / "r.yaml") << "version: 1.0.0\ntitle: Typed\ndescription: d\nprompt: answer me\n"
                                      "response:\n  json_schema:\n    type: object\n"
                                      "    properties:\n      answer:\n        type: string\n";
  for (const bool state_machine : {false, true}) {
    SCOPED_TRACE(state_machine ? "state machine" : "reply loop");
    std::map<std::string, std::string> extra;
    if (state_machine) extra["TOVAN_STATE_MACHINE"] = "1";
    auto ran = tovan({"run", "--recipe", (root() / "r.yaml").string()}, env(gemini, extra));
    EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stderr_text.find("Error: This recipe declares a structured `response`, but provider `gemini-cli`"),
              std::string::npos)
        << ran.stderr_text;
    EXPECT_EQ(ran.stdout_text.find("This recipe declares"), std::string::npos) << ran.stdout_text;
    EXPECT_FALSE(std::filesystem::exists(rec() / "args")) << "the agent was started";
  }
}

// An agent that exits cleanly before its final record stopped before its answer was done:
// the run fails on either engine, whatever text had come.
TEST_F(CliAgentProgram, AnAgentThatExitsBeforeItsFinalRecordFailsTheRun) {
  const std::string cut_outputs[] = {
      "echo '{\"type\":\"init\",\"session_id\":\"g-1\"}'\n"
      "echo '{\"type\":\"message\",\"role\":\"assistant\",\"content\":\"Half an answer\"}'\n",
      "echo '{\"type\":\"thread.started\"}'\n"
      "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Half an answer\"}}'\n",
      "echo '{\"type\":\"system\"}'\n",
      kClaude,
  };
  for (const bool state_machine : {false, true}) {
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
      const auto& k = kKinds[i];
      SCOPED_TRACE(std::string(k.provider) + (state_machine ? " / state machine" : " / reply loop"));
      install(k.program, cut_outputs[i]);
      auto ran = tovan({"run", "-t", "cut short"}, env(k, {{"TOVAN_STATE_MACHINE", state_machine ? "1" : "0"},
                                                             {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}}));
      EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
      EXPECT_NE(ran.stderr_text.find("the stream ended before the answer was complete"), std::string::npos)
          << ran.stdout_text << ran.stderr_text;
      EXPECT_TRUE(fake_gone());
    }
  }
}

// Claude Code's permission questions need someone to answer them; a headless run refuses
// them and the process never runs the tool.
TEST_F(CliAgentProgram, ApproveModeRefusesClaudeCodesToolHeadless) {
  const auto& claude = kKinds[3];
  install(claude.program, claude.output);
  auto ran = tovan({"run", "-t", "use the tool"}, env(claude, {{"TOVAN_MODE", "approve"}}));
  EXPECT_NE((ran.stdout_text + ran.stderr_text).find("Tool approval required in non-interactive mode"), std::string::npos)
      << ran.stdout_text << ran.stderr_text;
  const auto input = recorded("input");
  EXPECT_EQ(input.rfind(R"({"type":"control_request","request_id":"req_0","request":{"subtype":"initialize"}})", 0), 0u)
      << input;
  EXPECT_FALSE(std::filesystem::exists(rec() / "tool"));
  EXPECT_EQ(input.find(R"("behavior":"allow")"), std::string::npos) << input;
  EXPECT_TRUE(fake_gone());
}

// An agent that stalls: interrupting the run ends it at once, and neither the agent nor
// what it started outlives the program (they run in process groups of their own).
TEST_F(CliAgentProgram, AnInterruptedStallLeavesNoAgentBehind) {
  const std::string stall = "sleep 300 &\necho $! > \"$FAKE_RECORD/grandchild.new\"\n"
                            "mv \"$FAKE_RECORD/grandchild.new\" \"$FAKE_RECORD/grandchild\"\nwait\n";
  for (const auto& k : kKinds) {
    const auto id = term_session_id();
    std::filesystem::remove(rec() / "grandchild");
    install(k.program, std::string(k.program) == "claude" ? "read -r line\n" + stall : stall);
    os::SpawnOptions options;
    options.argv = {tovan::program_under_test::path(), "term", "run", "why?"};
    options.working_folder = root();
    options.set = env(k, {{"AGENT_SESSION_ID", id}});
    options.set["TOVAN_PATH_ROOT"] = root().string();
    program_under_test::clean_environment(options, root());
    options.stdin_mode = options.stdout_mode = options.stderr_mode = os::Stdio::Null;
    auto child = os::ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    for (int i = 0; i < 400 && !std::filesystem::exists(rec() / "grandchild"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(rec() / "grandchild")) << k.provider;
    ASSERT_TRUE(child->kill_group(SIGINT));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << k.provider << " " << status->describe();
    program_under_test::expect_no_crash(*status, "");
    for (int i = 0; i < 100 && !(fake_gone() && fake_gone("grandchild")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fake_gone()) << k.provider;
    EXPECT_TRUE(fake_gone("grandchild")) << k.provider;
  }
}

TEST_F(CliAgentProgram, ArgumentsOfEachKind) {
  struct Case {
    const Kind& kind;
    std::map<std::string, std::string> extra;
    std::string args;
  };
  const auto& gemini = kKinds[0];
  const auto& codex = kKinds[1];
  const auto& cursor = kKinds[2];
  const Case cases[] = {
      {gemini, {}, "-m\ngemini-2.5-flash\n--output-format\nstream-json\n--yolo\n"},
      {codex, {}, "exec\n-m\ngpt-5.2\n-c\nmodel_reasoning_effort=\"high\"\n--json\n--yolo\n-\n"},
      {codex, {{"TOVAN_MODEL", "gpt-5.2-codex-x"}, {"CODEX_REASONING_EFFORT", "medium"}, {"CODEX_SKIP_GIT_CHECK", "TRUE"}},
       "exec\n-c\nmodel_reasoning_effort=\"medium\"\n--json\n--yolo\n--skip-git-repo-check\n-\n"},
      {codex, {{"TOVAN_MODEL", "gpt-5.1-codex-mini"}}, "exec\n-m\ngpt-5.1-codex-mini\n-c\nmodel_reasoning_effort=\"high\"\n--json\n--yolo\n-\n"},
      {codex, {{"TOVAN_MODE", "approve"}}, "exec\n-m\ngpt-5.2\n-c\nmodel_reasoning_effort=\"high\"\n--json\n-\n"},
      {codex, {{"TOVAN_MODE", "smart_approve"}, {"CODEX_REASONING_EFFORT", "Medium"}},
       "exec\n-m\ngpt-5.2\n-c\nmodel_reasoning_effort=\"high\"\n--json\n--full-auto\n-\n"},
      {codex, {{"TOVAN_MODE", "chat"}, {"CODEX_REASONING_EFFORT", "xhigh"}},
       "exec\n-m\ngpt-5.2\n-c\nmodel_reasoning_effort=\"xhigh\"\n--json\n--sandbox\nread-only\n-\n"},
      {cursor, {}, "--model\nauto\n--print\n--output-format\njson\n--force\n"},
  };
  for (const auto& c : cases) {
    install(c.kind.program, c.kind.output);
    auto ran = tovan({"run", "-t", "hello"}, env(c.kind, c.extra));
    ASSERT_EQ(ran.status.code, 0) << c.kind.provider << ran.stdout_text << ran.stderr_text;
    EXPECT_EQ(recorded("args"), c.args) << c.kind.provider;
  }
  // The whole conversation as a transcript, ending with the assistant's label.
  const auto transcript = recorded("stdin");
  // The turn context rides in the user's message.
  EXPECT_NE(transcript.find("Human: hello\n<turn-context>"), std::string::npos) << transcript;
  EXPECT_TRUE(transcript.ends_with("\n\nAssistant: ")) << transcript;
}

// The per-turn agents that answer in one piece record each exchange in the request log.
TEST_F(CliAgentProgram, CodexAndCursorTurnsAreInTheRequestLog) {
  struct Case {
    const Kind& kind;
    std::vector<std::string> wanted;
  };
  const Case cases[] = {{kKinds[1], {R"("model":"gpt-5.2")", R"("reasoning_effort":"high")", R"("messages_count":)", R"("lines":3)"}},
                        {kKinds[2], {R"("model":"auto")", R"("system":")", R"("messages":)", R"("lines":2)"}}};
  for (const auto& c : cases) {
    install(c.kind.program, c.kind.output);
    auto ran = tovan({"run", "-t", "hello"}, env(c.kind));
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    std::string log;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root())) {
      if (e.path().filename() == "llm_request.0.jsonl") log = read_file(e.path());
    }
    for (const auto& w : c.wanted) EXPECT_NE(log.find(w), std::string::npos) << c.kind.provider << " " << w << "\n" << log;
  }
}

TEST_F(CliAgentProgram, InfoCheckAsksEachKind) {
  for (const auto& k : kKinds) {
    install(k.program, k.output);
    auto out = tovan({"info", "--check"}, env(k));
    ASSERT_EQ(out.status.code, 0) << k.provider << out.stdout_text << out.stderr_text;
    const auto rows = out.stdout_text.substr(out.stdout_text.find("\nProvider Check:\n") + 17);
    EXPECT_NE(rows.find(k.provider), std::string::npos) << rows;
    EXPECT_NE(rows.find("Connection:"), std::string::npos) << rows;
    EXPECT_NE(recorded(k.input).find("Say 'ok'"), std::string::npos) << k.provider << recorded(k.input);
    EXPECT_TRUE(fake_gone()) << k.provider;
  }
}

TEST_F(CliAgentProgram, AMissingProgramIsTheSearchPathError) {
  for (const auto& k : kKinds) {
    std::filesystem::remove(bin() / k.program);
    std::filesystem::remove(rec() / "args");
    auto ran = tovan({"run", "-t", "hello"}, env(k));
    EXPECT_NE(ran.status.code, 0) << k.provider;
    EXPECT_NE((ran.stdout_text + ran.stderr_text)
                  .find(std::string("could not resolve command '") + k.program + "': file does not exist"),
              std::string::npos)
        << k.provider << ran.stderr_text;
    EXPECT_FALSE(std::filesystem::exists(rec() / "args")) << k.provider;
  }
}

// The debug reports go to standard error, so an answer on standard output stays clean.
TEST_F(CliAgentProgram, DebugReportsStayOffStandardOutput) {
  struct Case {
    const Kind& kind;
    const char* variable;
    const char* banner;
  };
  const Case cases[] = {{kKinds[1], "TOVAN_CODEX_DEBUG", "=== CODEX PROVIDER DEBUG ==="},
                        {kKinds[2], "TOVAN_CURSOR_AGENT_DEBUG", "=== CURSOR AGENT PROVIDER DEBUG ==="}};
  for (const auto& c : cases) {
    install(c.kind.program, c.kind.output);
    auto ran = tovan({"run", "-t", "hello"}, env(c.kind, {{c.variable, ""}}));
    ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
    EXPECT_EQ(ran.stdout_text.find(c.banner), std::string::npos) << ran.stdout_text;
    EXPECT_NE(ran.stderr_text.find(c.banner), std::string::npos) << ran.stderr_text;
  }
}

// Codex that stops reading before the conversation is whole fails the turn at the write,
// without waiting for it to end, whatever it would print afterwards.
TEST_F(CliAgentProgram, CodexThatDoesNotTakeThePromptFailsTheTurn) {
  const auto& codex = kKinds[1];
  const auto script = bin() / "codex";
  std::ofstream(script) << "#!/bin/sh\necho $$ > \"$FAKE_RECORD/pid\"\nexec 0<&-\nsleep 20\ntouch \"$FAKE_RECORD/ended\"\n"
                        << codex.output;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // More than a pipe holds, so the write meets the closed end.
  auto ran = tovan({"run", "-t", std::string(100000, 'x')}, env(codex));
  EXPECT_NE(ran.stderr_text.find("Failed to write to stdin: "), std::string::npos) << ran.stdout_text << ran.stderr_text;
  EXPECT_EQ(ran.stdout_text.find(codex.answer), std::string::npos) << ran.stdout_text;
  EXPECT_FALSE(std::filesystem::exists(rec() / "ended")) << "the turn waited for codex to end";
  if (!fake_gone()) ::kill(-std::stoi(recorded("pid")), SIGKILL);
}

TEST_F(CliAgentProgram, BadPeersOfEachKind) {
  struct Case {
    const Kind& kind;
    std::string body;
    std::string shown;
  };
  const Case cases[] = {
      {kKinds[0], "echo 'oops' >&2\nexit 1\n", "Gemini CLI command failed (exit code Some(1): oops)"},
      {kKinds[0], "echo '{\"type\":\"error\",\"error\":\"quota gone\"}'\n", "Gemini CLI error: quota gone"},
      {kKinds[0], "printf '{\"type\":\"message\",\"role\":\"assistant\",\"content\":\"\\377\"}\\n'\n",
       "Failed to read streaming output"},
      {kKinds[1], "exit 2\n", "Codex command failed with exit code: Some(2)"},
      {kKinds[1], "echo '{\"type\":\"turn.failed\",\"error\":{\"message\":\"bad model\"}}'\nexit 1\n",
       "Codex CLI error: bad model"},
      {kKinds[1], "printf '\\377\\n'\n", "Failed to read output"},
      {kKinds[2], "exit 1\n",
       "You are not logged in to cursor-agent. Please run 'cursor-agent login' to authenticate first."},
      {kKinds[2], "[ \"$1\" = status ] && echo '\xE2\x9C\x93 Logged in as me' && exit 0\nexit 3\n",
       "Command failed with exit code: Some(3)"},
      {kKinds[3], "read -r line\nexit 0\n", "the stream ended before the answer was complete"},
      {kKinds[3], "read -r line\necho '{\"type\":\"result\",\"is_error\":true,\"subtype\":\"oops\",\"errors\":[\"a\",3,\"b\"]}'\n",
       "Claude CLI error: oops: a; b"},
  };
  for (const auto& c : cases) {
    install(c.kind.program, c.body);
    auto ran = tovan({"run", "-t", "hello"}, env(c.kind));
    EXPECT_NE((ran.stdout_text + ran.stderr_text).find(c.shown), std::string::npos)
        << c.shown << "\n" << ran.stdout_text << ran.stderr_text;
    EXPECT_TRUE(fake_gone()) << c.shown;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
