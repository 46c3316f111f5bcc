// Turns of one stored session from several `tovan run` processes at once: they run one
// after another, each with its own prompt and answer, none lost or merged.
#include <regex>
#include <set>
#include <thread>

#include "openai_chunks.hpp"
#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using namespace std::chrono_literals;

// The texts of a chat message's content, joined by blanks.
std::string text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& part : content) {
    if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
    if (!out.empty()) out += ' ';
    out += part["text"].get<std::string>();
  }
  return out;
}

// What the user said: the text without the context the program adds to every turn
// (a message of its own, or a part of the prompt's).
std::string without_turn_context(std::string text) {
  static const std::regex context("\\s*<turn-context>[\\s\\S]*?</turn-context>\\s*");
  return std::regex_replace(text, context, "");
}

// Echoes what the user said since the last answer, slowly enough that the runs overlap.
loopback::Reply echo_last_user_message(const loopback::RecordedRequest& r) {
  if (r.target.find("/models") != std::string::npos) {
    return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
  }
  auto body = json::parse(r.body);
  std::string said;
  if (body && body->contains("messages")) {
    for (const auto& m : (*body)["messages"]) {
      const std::string role = m.value("role", "");
      const std::string text = without_turn_context(text_of(m.value("content", Json())));
      if (role == "assistant") said.clear();
      if (role != "user" || text.empty()) continue;
      if (!said.empty()) said += ' ';
      said += text;
    }
  }
  Json delta = Json::object();
  delta["role"] = "assistant";
  delta["content"] = "Echo: " + said;
  auto reply = loopback::Reply::sse_data({openai_chunk(json::write(delta)), kStop, "[DONE]"});
  reply.segments.insert(reply.segments.begin(), loopback::Reply::Segment{loopback::Reply::Segment::Pause, {}, 400ms});
  return reply;
}

class SharedSessionTurns : public ProgramTest {
protected:
  SharedSessionTurns() { server.handle(echo_last_user_message); }

  std::map<std::string, std::string> env() {
    auto e = openai_env(server.url(), {{"NO_COLOR", "1"}});
    if (state_machine) e["TOVAN_STATE_MACHINE"] = "1";
    return e;
  }

  // Seeds the session "shared", then starts eight runs on it at once.
  void eight_runs_on_one_session();

  loopback::Server server;
  bool state_machine = false;
};

TEST_F(SharedSessionTurns, EightProcessesOnOneSessionEachRunTheirOwnTurn) { eight_runs_on_one_session(); }

TEST_F(SharedSessionTurns, TheStateMachineTurnsOfEightProcessesRunOneAfterAnother) {
  state_machine = true;
  eight_runs_on_one_session();
}

void SharedSessionTurns::eight_runs_on_one_session() {
  auto seeded = tovan({"run", "-n", "shared", "-t", "seed"}, env());
  ASSERT_EQ(seeded.status.code, 0) << seeded.stdout_text << seeded.stderr_text;

  constexpr int kRuns = 8;
  std::vector<os::ProcessOutput> outputs(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] { outputs[i] = tovan({"run", "-n", "shared", "-r", "-t", "par" + std::to_string(i)}, env()); });
  }
  for (auto& t : runs) t.join();

  auto exported = tovan({"session", "export", "-n", "shared", "--format", "json"});
  ASSERT_EQ(exported.status.code, 0) << exported.stderr_text;
  auto session = json::parse(exported.stdout_text);
  ASSERT_TRUE(session && session->contains("conversation")) << exported.stdout_text;

  const std::regex prompt_word("par[0-9]");
  const std::string notice = "Another tovan process is running a turn of session " + session->value("id", "") +
                             "; waiting for it to finish...\n";
  int waited = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto& out = outputs[i];
    const std::string own = "par" + std::to_string(i);
    EXPECT_EQ(out.status.code, 0) << own << "\n" << out.stdout_text << out.stderr_text;
    EXPECT_NE(out.stdout_text.find("Echo: " + own), std::string::npos) << out.stdout_text;
    std::set<std::string> named;
    for (std::sregex_iterator it(out.stdout_text.begin(), out.stdout_text.end(), prompt_word), end; it != end; ++it) {
      named.insert(it->str());
    }
    EXPECT_EQ(named, std::set<std::string>{own}) << out.stdout_text;
    // A run that had to wait said so, once, on standard error.
    const auto first = out.stderr_text.find(notice);
    if (first != std::string::npos) {
      ++waited;
      EXPECT_EQ(out.stderr_text.find(notice, first + 1), std::string::npos) << out.stderr_text;
    }
  }
  EXPECT_GT(waited, 0) << "eight overlapping runs, none of which waited";
  // What was said, in stored order: each prompt once, its own answer right after it.
  std::vector<std::pair<std::string, std::string>> said;
  for (const auto& m : (*session)["conversation"]) {
    const std::string text = without_turn_context(text_of(m.value("content", Json())));
    if (!text.empty()) said.emplace_back(m.value("role", ""), text);
  }
  std::multiset<std::string> prompts;
  ASSERT_EQ(said.size() % 2, 0u);
  for (std::size_t i = 0; i < said.size(); i += 2) {
    EXPECT_EQ(said[i].first, "user") << said[i].second;
    EXPECT_EQ(said[i + 1].first, "assistant") << said[i + 1].second;
    EXPECT_EQ(said[i + 1].second, "Echo: " + said[i].second);
    prompts.insert(said[i].second);
  }
  std::multiset<std::string> expected{"seed"};
  for (int i = 0; i < kRuns; ++i) expected.insert("par" + std::to_string(i));
  EXPECT_EQ(prompts, expected);
}

// A naming answer that thinks at length before its title: the title is the session's
// name, and the run that started the naming ends as usual.
class NamingAnswers : public ProgramTest {
protected:
  loopback::Server server;
};

TEST_F(NamingAnswers, ALongThoughtBeforeTheTitleStillNamesTheSession) {
  // Not a think section (those are parted from the text as it streams): a tag of its own.
  const std::string answer = "<notes>" + std::string(1'000'000, 'x') + "</notes>Refund timeout fix";
  server.handle([answer](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) {
      return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    }
    const bool naming = r.body.find("Generate a short title") != std::string::npos;
    Json delta = Json::object();
    delta["role"] = "assistant";
    delta["content"] = naming ? answer : "Done.";
    auto reply = loopback::Reply::sse_data({openai_chunk(json::write(delta)), kStop, "[DONE]"});
    // The turn's answer waits for the naming answer to be read.
    if (!naming) {
      reply.segments.insert(reply.segments.begin(), loopback::Reply::Segment{loopback::Reply::Segment::Pause, {}, 2s});
    }
    return reply;
  });
  auto e = openai_env(server.url(), {{"NO_COLOR", "1"}, {"TOVAN_DISABLE_SESSION_NAMING", "false"}});
  auto r = tovan({"run", "-t", "fix the refund timeout"}, e);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Done."), std::string::npos) << r.stdout_text;
  auto listed = tovan({"session", "list", "--format", "json"});
  auto sessions = json::parse(listed.stdout_text);
  ASSERT_TRUE(sessions && sessions->is_array() && sessions->size() == 1) << listed.stdout_text;
  EXPECT_EQ((*sessions)[0].value("name", ""), "Refund timeout fix");
}

}  // namespace
}  // namespace tovan::cli::testing
