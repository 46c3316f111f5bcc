// A run that is killed or told to stop, through the built program: the shell command the
// model started and everything it started end with the run, a turn killed before its
// answer is closed before the next prompt, and a command the model runs never sees the
// program's own secrets.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The processes of group `group` still running (zombies waiting for a reaper do not count).
int live_members(pid_t group) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    rest >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z') ++count;
  }
  return count;
}

pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// The text of a chat message's content, a string or a list of parts.
std::string text_of(const Json& message) {
  const Json& content = message.value("content", Json());
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const auto& part : content) out += part.value("text", "");
  }
  return out;
}

// The prompt of a user message, without the context the program adds to the turn's last one.
std::string prompt_of(const Json& message) {
  const std::string text = text_of(message);
  return text.substr(0, text.find("\n<turn-context>"));
}

class KilledRuns : public ProgramTest {
protected:
  // A run killed outright leaves its temporary folders: they go with the root.
  KilledRuns() { fs::create_directories(root() / "tmp"); }

  std::map<std::string, std::string> env(bool state_machine = false) {
    auto e = openai_env(server.url(), {{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                       {"NO_COLOR", "1"},
                                       {"TOVAN_MODE", "auto"},
                                       {"TMPDIR", (root() / "tmp").string()}});
    if (state_machine) e["TOVAN_STATE_MACHINE"] = "1";
    return e;
  }

  // The messages of the last completion request.
  Json last_request_messages() {
    const auto bodies = completion_bodies(server);
    if (bodies.empty()) return Json::array();
    return Json::parse(bodies.back(), nullptr, false).value("messages", Json::array());
  }

  loopback::Server server;
};

// The model's shell command signals the run itself, then waits and would leave a mark.
// Killed outright or told to stop, the run takes the command and its children with it;
// a run told to stop still ends its turn and reports the signal that ended it.
TEST_F(KilledRuns, TheShellCommandAndItsChildrenEndWithTheRun) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path marker = root() / ("late." + std::to_string(signal));
    const fs::path shell_pid = root() / ("shell." + std::to_string(signal));
    ChatScript script(text_answer("done"));
    script.push(shell_call("echo $$ > '" + shell_pid.string() + "'; (sleep 3; echo late > '" + marker.string() +
                           "') & kill -" + std::to_string(signal) + " $PPID; sleep 3; echo late >> '" +
                           marker.string() + "'"));
    server.handle(script.handler());
    const std::string session = "killed" + std::to_string(signal);
    auto r = tovan({"run", "-n", session, "-t", "start the job"}, env());
    EXPECT_EQ(r.status.signal, signal) << r.status.describe() << r.stdout_text << r.stderr_text;
    if (signal == SIGTERM) {
      EXPECT_NE(r.stderr_text.find("Headless run interrupted"), std::string::npos) << r.stderr_text;
    }
    const pid_t group = read_pid(shell_pid);
    ASSERT_GT(group, 0) << "the shell command did not run";
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(fs::exists(marker)) << "the command outlived the run";
    EXPECT_EQ(live_members(group), 0);

    // The session is free and its turn closed: the next run's request holds no open call
    // and the new prompt as the only one.
    script.push(text_answer("fine"));
    auto next = tovan({"run", "-n", session, "-r", "-t", "what happened?"}, env());
    ASSERT_EQ(next.status.code, 0) << next.stdout_text << next.stderr_text;
    const Json messages = last_request_messages();
    std::vector<std::string> prompts;
    for (const auto& m : messages) {
      if (m.value("role", "") == "user") prompts.push_back(prompt_of(m));
    }
    EXPECT_EQ(prompts, std::vector<std::string>{"what happened?"}) << messages.dump();
    EXPECT_EQ(messages.back().value("role", ""), "user");
    std::set<std::string> calls;
    std::set<std::string> answered;
    for (const auto& m : messages) {
      for (const auto& call : m.value("tool_calls", Json::array())) calls.insert(call.value("id", ""));
      if (m.value("role", "") == "tool") answered.insert(m.value("tool_call_id", ""));
    }
    EXPECT_EQ(calls, answered) << messages.dump();
  }
}

// SIGTERM, SIGINT or SIGHUP at a random moment of a shell call (also as the command ends)
// ends the run at once, and the run prints only what the model sent: no repair line in
// the text nor in the JSON document. The bound is far below the grace a task that
// ignored its cancellation would cost (seconds), and leaves the sanitizers room.
TEST_F(KilledRuns, ASignalDuringAShellCallEndsTheRunAtOnce) {
  constexpr int kTries = 30;
  const auto bound = kSanitizedBuild ? 3s : 1s;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 300);  // ms
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < kTries; ++i) {
    const int signal = signals[i % 3];
    const bool json = i % 2 == 1;
    const int before = pause(random);
    const int after = i % 5 == 0 ? 0 : pause(random);
    SCOPED_TRACE(fmt::format("try {}: signal {} after {} ms, command on for {} ms, {}", i, signal, before, after,
                             json ? "json" : "text"));
    const fs::path sent = root() / ("sent." + std::to_string(i));
    ChatScript script(text_answer("asked again"));
    script.push(shell_call(fmt::format("echo started; sleep {}.{:03}; date +%s%N > '{}'; kill -{} $PPID; sleep {}.{:03}",
                                       before / 1000, before % 1000, sent.string(), signal, after / 1000,
                                       after % 1000)));
    server.handle(script.handler());
    std::vector<std::string> args{"run", "-t", "start the job"};
    if (json) args.insert(args.end(), {"--output-format", "json"});
    auto r = tovan(args, env());
    const auto ended = std::chrono::system_clock::now();
    EXPECT_FALSE(r.status.success()) << r.status.describe() << r.stdout_text << r.stderr_text;
    std::int64_t sent_at = 0;
    std::ifstream(sent) >> sent_at;
    ASSERT_GT(sent_at, 0) << "the command did not signal the run: " << r.stderr_text;
    const auto took = ended - std::chrono::system_clock::time_point(std::chrono::nanoseconds(sent_at));
    EXPECT_LT(took, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(r.stdout_text.find("what would you like me to do?"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("asked again"), std::string::npos) << r.stdout_text;
    if (json) {
      const Json doc = Json::parse(r.stdout_text, nullptr, false);
      ASSERT_TRUE(doc.is_object()) << r.stdout_text;
      EXPECT_EQ(doc["metadata"].value("status", ""), "error");
      // The model's call ends the document, or the command's own answer to it when the
      // command ended as the signal came: nothing the run made up follows the call.
      const Json& messages = doc["messages"];
      ASSERT_FALSE(messages.empty()) << r.stdout_text;
      const Json* last = &messages.back();
      if (last->value("role", "") == "user" && messages.size() >= 2) {
        const Json& answer = (*last)["content"][0];
        EXPECT_EQ(answer.value("type", ""), "toolResponse") << r.stdout_text;
        EXPECT_EQ(answer["toolResult"]["value"]["structuredContent"].value("stdout", ""), "started") << r.stdout_text;
        last = &messages[messages.size() - 2];
      }
      EXPECT_EQ(last->value("role", ""), "assistant") << r.stdout_text;
      EXPECT_EQ((*last)["content"][0].value("type", ""), "toolRequest") << r.stdout_text;
    }
  }
}

// A turn killed while the model had not answered: the next turn of the session sends its
// prompt as a message of its own after the answered turns, and the killed prompt is not
// asked again.
TEST_F(KilledRuns, AKilledTurnIsClosedBeforeTheNextPrompt) {
  const fs::path pid_file = root() / "run.pid";
  for (const bool state_machine : {false, true}) {
    for (const int signal : {SIGKILL, SIGTERM}) {
      SCOPED_TRACE(std::string(state_machine ? "state machine " : "reply loop ") + std::to_string(signal));
      // The first turn is answered, the second killed while its request waits.
      server.handle(chat_handler([pid_file, signal](const loopback::RecordedRequest&, int earlier) {
        if (earlier == 1) {
          ::kill(read_pid(pid_file), signal);
          return loopback::Reply::hang();
        }
        return text_answer(earlier == 0 ? "first answer" : "fine");
      }));
      const std::string session = std::string("s") + (state_machine ? "m" : "r") + std::to_string(signal);
      auto first = tovan({"run", "-n", session, "-t", "first question"}, env(state_machine));
      ASSERT_EQ(first.status.code, 0) << first.stdout_text << first.stderr_text;
      auto killed = tovan_after("echo $$ > '" + pid_file.string() + "'",
                                {"run", "-n", session, "-r", "-t", "RUNSHELL: rm -rf build"}, env(state_machine));
      EXPECT_EQ(killed.status.signal, signal) << killed.status.describe() << killed.stderr_text;
      auto next = tovan({"run", "-n", session, "-r", "-t", "list the files"}, env(state_machine));
      ASSERT_EQ(next.status.code, 0) << next.stdout_text << next.stderr_text;
      EXPECT_NE(next.stdout_text.find("fine"), std::string::npos) << next.stdout_text;
      std::vector<std::string> prompts;
      std::string answers;
      for (const auto& m : last_request_messages()) {
        if (m.value("role", "") == "user") prompts.push_back(prompt_of(m));
        if (m.value("role", "") == "assistant") answers += text_of(m) + "|";
      }
      EXPECT_EQ(prompts, (std::vector<std::string>{"first question", "list the files"}));
      EXPECT_NE(answers.find("first answer"), std::string::npos) << answers;
      EXPECT_NE(answers.find("Yes \xE2\x80\x94 what would you like me to do?"), std::string::npos) << answers;
    }
  }
}

// `env` through the shell tool: the serve key never shows, nor a key read from the
// secrets file; what the user exported (the provider key among it) shows as before.
TEST_F(KilledRuns, TheShellToolsEnvironmentHoldsNoneOfTheProgramsSecrets) {
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "secrets.yaml") << "OPENAI_API_KEY: sk-from-the-secrets-file\n";
  for (const bool exported : {false, true}) {
    SCOPED_TRACE(exported ? "key exported" : "key in the secrets file");
    ChatScript script(text_answer("done"));
    script.push(shell_call("env"));
    server.handle(script.handler());
    auto e = env();
    e["TOVAN_SERVER__SECRET_KEY"] = "serve-key-1234";
    if (!exported) e.erase("OPENAI_API_KEY");
    auto r = tovan({"run", "-t", "RUNSHELL: env"}, e);
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    const std::string sent = last_request_messages().dump();
    EXPECT_NE(sent.find("OPENAI_HOST=" + server.url()), std::string::npos) << sent;
    EXPECT_EQ(sent.find("serve-key-1234"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("sk-from-the-secrets-file"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("OPENAI_API_KEY=sk-test") != std::string::npos, exported) << sent;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
