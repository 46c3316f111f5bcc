// The messages a turn's request carries, through the built program against a loopback
// model on both roads a reply can take: what the model may see, repaired, with runs of
// one role merged; a model without native tool calls reads its tool history as text.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "../chat_replies.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using loopback::Reply;

class ProviderRequests : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
  ProviderRequests() {
    server.handle([this](const loopback::RecordedRequest& r) {
      if (r.method != "POST") return Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      std::lock_guard lock(mutex);
      bodies.push_back(nlohmann::json::parse(r.body));
      if (replies.empty()) return text_answer("answer");
      Reply next = replies.front();
      replies.erase(replies.begin());
      return next;
    });
  }

  os::ProcessOutput run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    auto env = openai_env(server.url(), {{"NO_COLOR", "1"}});
    if (GetParam()) env["TOVAN_STATE_MACHINE"] = "1";
    env.insert(extra.begin(), extra.end());
    return tovan(std::move(args), std::move(env));
  }

  // The roles of a request's messages after its system prompt.
  static std::vector<std::string> roles(const nlohmann::json& body) {
    std::vector<std::string> out;
    for (const auto& m : body.at("messages")) {
      if (m.at("role") != "system") out.push_back(m.at("role").get<std::string>());
    }
    return out;
  }

  loopback::Server server;
  std::mutex mutex;
  std::vector<nlohmann::json> bodies;
  std::vector<Reply> replies;
};

// A refused turn leaves the question without an answer the model may read, and every
// reply stores its hidden turn context beside the question: the requests after it still
// alternate, start with the user and end with the user.
TEST_P(ProviderRequests, NoRequestHoldsTwoMessagesOfOneRoleInARow) {
  replies.push_back(Reply::json(401, R"({"error":{"message":"Incorrect API key provided"}})"));
  run({"run", "-n", "s1", "-t", "first question"});
  ASSERT_EQ(run({"run", "-n", "s1", "--resume", "-t", "second question"}).status.code, 0);
  ASSERT_EQ(run({"run", "-n", "s1", "--resume", "-t", "third question"}).status.code, 0);
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& body : bodies) {
    auto sent = roles(body);
    ASSERT_FALSE(sent.empty()) << body.dump();
    EXPECT_EQ(sent.front(), "user") << body.dump();
    EXPECT_EQ(sent.back(), "user") << body.dump();
    for (std::size_t i = 1; i < sent.size(); ++i) {
      EXPECT_NE(sent[i], sent[i - 1]) << body.dump();
    }
  }
  EXPECT_EQ(roles(bodies[1]), std::vector<std::string>{"user"});
  const std::string merged = text_of(bodies[1]["messages"].back()["content"]);
  EXPECT_THAT(merged, HasSubstr("first question"));
  EXPECT_THAT(merged, HasSubstr("second question"));
  EXPECT_THAT(bodies[1].dump(), Not(HasSubstr("Incorrect API key")));
  EXPECT_EQ(roles(bodies[2]), (std::vector<std::string>{"user", "assistant", "user"}));
}

// A session whose tool round ran natively goes on with a model declared for the tool
// shim: the request carries no tool traffic of its own, the call and its result are text.
TEST_P(ProviderRequests, AToolShimModelReadsItsToolHistoryAsText) {
  std::filesystem::create_directories(root() / "config" / "custom_providers");
  std::ofstream(root() / "config" / "custom_providers" / "shimmed.json")
      << R"({"name":"shimmed","engine":"openai","display_name":"Shimmed","base_url":")" << server.url("/v1")
      << R"(","api_key_env":"SHIM_KEY","requires_auth":true,"toolshim":true,)"
      << R"("models":[{"name":"gpt-4o","context_limit":128000}]})";
  replies.push_back(tool_call("todo__todo_write", nlohmann::json{{"content", "- [ ] a"}}));
  ASSERT_EQ(run({"run", "-n", "s1", "-t", "call it"}).status.code, 0);
  auto shimmed = run({"run", "-n", "s1", "--resume", "--provider", "shimmed", "--model", "gpt-4o", "-t", "and now?"},
                     {{"SHIM_KEY", "k"}});
  ASSERT_EQ(shimmed.status.code, 0) << shimmed.stdout_text << shimmed.stderr_text;
  std::lock_guard lock(mutex);
  ASSERT_GE(bodies.size(), 3u);
  const nlohmann::json& last = bodies[2];
  std::string texts;
  for (const auto& m : last.at("messages")) {
    EXPECT_NE(m.at("role"), "tool") << last.dump();
    EXPECT_FALSE(m.contains("tool_calls")) << last.dump();
    texts += text_of(m.value("content", nlohmann::json(""))) + "\n";
  }
  EXPECT_THAT(texts, HasSubstr("Using tool: todo__todo_write\n{\n  \"name\": \"todo__todo_write\",\n  \"arguments\": "
                               "{\n  \"content\": \"- [ ] a\"\n}\n}"));
  EXPECT_THAT(texts, HasSubstr("Tool result:\n"));
  const auto sent = roles(last);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_NE(sent[i], sent[i - 1]) << last.dump();
  }
}

// An automatic compaction whose summary takes more than a second keeps the question that
// started the turn after the summary, as the model reads them and as the session is read
// back: the question is answered, and so is the next one.
TEST_P(ProviderRequests, TheQuestionKeptByACompactionFollowsItsSummary) {
  const std::map<std::string, std::string> small = {{"TOVAN_CONTEXT_LIMIT", "10000"},
                                                    {"TOVAN_AUTO_COMPACT_THRESHOLD", "0.4"}};
  const std::string usage =
      R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[],)"
      R"("usage":{"prompt_tokens":5000,"completion_tokens":2,"total_tokens":5002}})";
  replies.push_back(Reply::sse_data({text_reply("first answer"), kStop, usage, "[DONE]"}));
  ASSERT_EQ(run({"run", "-n", "s1", "-t", "first question"}, small).status.code, 0);
  Reply summary(200);
  summary.header("Content-Type", "text/event-stream").pause(std::chrono::milliseconds(1100));
  for (const std::string& payload : {text_reply("the summary"), kStop, std::string("[DONE]")}) {
    summary.chunk("data: " + payload + "\n\n");
  }
  replies.push_back(summary);
  replies.push_back(text_answer("second answer"));
  replies.push_back(text_answer("third answer"));
  auto second = run({"run", "-n", "s1", "--resume", "-t", "second question"}, small);
  EXPECT_EQ(second.status.code, 0) << second.stderr_text;
  EXPECT_THAT(second.stdout_text, HasSubstr("second answer"));
  auto third = run({"run", "-n", "s1", "--resume", "-t", "third question"}, small);
  EXPECT_EQ(third.status.code, 0) << third.stderr_text;
  EXPECT_THAT(third.stdout_text, HasSubstr("third answer"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 4u);
  for (std::size_t i : {2u, 3u}) {
    std::string texts;
    for (const auto& m : bodies[i].at("messages")) texts += text_of(m.value("content", nlohmann::json(""))) + "\n";
    EXPECT_LT(texts.find("the summary"), texts.rfind("second question")) << bodies[i].dump();
  }
}

// A conversation that a summary cannot bring below the compaction threshold is summarised
// once and then put to the model, which would otherwise never be asked while the run
// asked for summaries without end.
TEST_P(ProviderRequests, ATurnIsCompactedBySizeOnceAndAnswered) {
  replies.push_back(text_answer("the summary"));
  replies.push_back(text_answer("the answer"));
  // Ends a run that asks for summary after summary (each summary tries up to five times),
  // instead of letting it run on.
  for (int i = 0; i < 5; ++i) replies.push_back(Reply::json(400, R"({"error":{"message":"no more summaries"}})"));
  auto r = run({"run", "-n", "s1", "-t", "hello"},
               {{"TOVAN_CONTEXT_LIMIT", "10"}, {"TOVAN_AUTO_COMPACT_THRESHOLD", "0.5"}});
  EXPECT_EQ(r.status.code, 0) << r.stderr_text;
  EXPECT_THAT(r.stdout_text, HasSubstr("the answer"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(bodies.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Roads, ProviderRequests, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("StateMachine") : std::string("ReplyLoop");
                         });

}  // namespace
}  // namespace tovan::cli::testing
