/*
 * Checks how old tool calls are chosen for summarizing and how the background pass turns each
 * chosen request and response pair into one short message. The selection tests call the choosing
 * functions directly on generated conversations. The pass tests go through the ToolPairPass
 * fixture, which starts the task on its runtime, waits for it and returns the summaries, while a
 * scripted provider answers in the order its replies were queued.
 */
#include "tovan/context_mgmt/tool_pair_summarization.hpp"

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider_testing/scripted_provider.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::context_mgmt {
namespace {

using conversation::Json;
using provider_testing::ScriptedProvider;

// The id doubles as the path argument, so the text sent to the model shows which call it is about.
// It is copied into the arguments before being moved into the content, and that order must stay.
conversation::MessageContent read_request(std::string id) {
  conversation::CallToolRequestParams call;
  call.name = "dev__read";
  call.arguments = Json{{"path", id}};
  return conversation::tool_request_content(std::move(id), call);
}

conversation::MessageContent response(std::string id) {
  conversation::CallToolResult result;
  result.content = {conversation::TextContent{.text = "contents of " + id, .meta = {}, .annotations = {}}};
  return conversation::tool_response_content(std::move(id), result);
}

// n calls, each an assistant request message and a user response message with ids.
std::vector<Message> calls(int n) {
  std::vector<Message> m;
  for (int i = 0; i < n; ++i) {
    // Call i uses the ids c<i>, a<i> and u<i> for the call, the request message and the response
    // message.
    std::string id = "c" + std::to_string(i);
    Message a = Message::assistant().with_content(read_request(id)).with_id("a" + std::to_string(i));
    Message u = Message::user().with_content(response(id)).with_id("u" + std::to_string(i));
    // Times rise by one through the list: call 0 has 100 and 101, call 1 has 102 and 103.
    a.created = 100 + 2 * i;
    u.created = 101 + 2 * i;
    m.push_back(std::move(a));
    m.push_back(std::move(u));
  }
  return m;
}

TEST(ToolPairSelection, OnlyCallsBeyondCutoffPlusTenQualify) {
  // One conversation size with its limits; selected is the number of ids expected back.
  struct Case {
    int visible;
    std::uint64_t cutoff;
    std::uint64_t recent;
    std::size_t selected;
  };
  // Calls left after taking off the recent ones must exceed cutoff + 10, and then ten are chosen.
  // 25 calls with cutoff 15 are exactly at the limit and give none, 26 give ten; 30 with 5 recent
  // fall back to 25 and give none. With 3 calls and 10 recent there are fewer calls than are to be
  // spared, and the result is still empty.
  for (const auto& c : std::vector<Case>{{25, 15, 0, 0}, {26, 15, 0, 10}, {30, 15, 5, 0}, {3, 0, 10, 0}, {12, 1, 0, 10}}) {
    auto ids = tool_ids_to_summarize(calls(c.visible), c.cutoff, c.recent);
    EXPECT_EQ(ids.size(), c.selected) << c.visible << " calls, cutoff " << c.cutoff << ", recent " << c.recent;
    if (!ids.empty()) {
      EXPECT_EQ(ids.front(), "c0") << "the oldest first";
    }
  }
  auto hidden = calls(26);
  // A call with half of its pair hidden does not count, so 26 calls drop to 25, which is not
  // beyond the limit.
  hidden[0].metadata.agent_visible = false;  // the first call's request is no longer visible
  EXPECT_TRUE(tool_ids_to_summarize(hidden, 15, 0).empty());
}

TEST(ToolPairSelection, FindingAPairNeedsBothHalvesVisible) {
  auto m = calls(2);
  EXPECT_EQ(find_tool_pair(m, "c1").value().size(), 2u);
  // The list runs a0, u0, a1, u1, so index 3 is the response of c1; its request stays visible.
  m[3].metadata.agent_visible = false;
  EXPECT_EQ(find_tool_pair(m, "c1").error().message(), "No agent-visible tool pair found for tool id: c1");
}

class ToolPairPass : public ::testing::Test {
protected:
  void SetUp() override {
    provider->set_request_hook([this] { session_ids.push_back(session_context::current_session_id()); });
  }
  // Each call overwrites env_, the environment handed to the previous config, so a test should be
  // done with one config before it asks for the next.
  std::unique_ptr<config::Config> config_with(os::MapEnvironment env) {
    env_ = std::move(env);
    return config::Config::for_folder(folder.path(), env_);
  }
  // Returns nullopt when no task was started, which differs from a task that ran and produced an
  // empty list.
  std::optional<std::vector<ToolPairSummary>> run(const config::Config& config, std::vector<Message> messages) {
    // The coroutine lambda captures nothing and takes what it needs as parameters, since
    // parameters live in the coroutine's frame while captures would live in the lambda object. The
    // pointers stay valid because block_on waits for the end.
    return rt.block_on([](ToolPairPass* t, const config::Config* c,
                          std::vector<Message> m) -> async::Task<std::optional<std::vector<ToolPairSummary>>> {
      auto ex = co_await boost::asio::this_coro::executor;
      // The last two arguments are a cutoff of 1 and 0 recent calls, so 12 calls are just enough
      // (12 > 1 + 10) to have ten summarized.
      auto task = maybe_summarize_tool_pairs(ex, *c, t->provider, provider::ModelConfig::for_model("m"), "s1",
                                             std::move(m), 1, 0);
      if (!task) {
        co_return std::nullopt;
      }
      co_return co_await task->wait();
    }(this, &config, std::move(messages)));
  }

  async::Runtime rt{{.worker_threads = 2}};
  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment env_;
  std::vector<std::optional<std::string>> session_ids;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

TEST_F(ToolPairPass, SummarisesTheOldestTenAndSkipsFailures) {
  for (int i = 0; i < 10; ++i) {
    // Replies are used up in queue order, so the refusal falls on the third call, c2.
    if (i == 2) {
      provider->push_refusal(provider::ProviderError::server_error("boom"));
    } else {
      provider->push_message(Message::assistant().with_text("summary " + std::to_string(i)));
    }
  }
  auto config = config_with({});
  auto out = run(*config, calls(12));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 9u) << "the third call's failure is dropped";
  EXPECT_EQ((*out)[0].second, "c0");
  // c2 has no entry, so c3 moves up to index 2; the remaining summaries keep the order of the
  // calls.
  EXPECT_EQ((*out)[2].second, "c3");
  const Message& s = (*out)[0].first;
  EXPECT_EQ(s.role, conversation::Role::User);
  // Call 0 has its request at 100 and its response at 101.
  EXPECT_EQ(s.created, 101) << "the time of the pair's last message";
  EXPECT_FALSE(s.metadata.user_visible);
  EXPECT_TRUE(s.metadata.agent_visible);
  ASSERT_TRUE(s.id);
  EXPECT_TRUE(s.id->starts_with("msg_"));
  auto sent = provider->requests();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0].system,
            "Your task is to summarize a tool call & response pair to save tokens.\n"
            "\n"
            "Reply with a single message that describes what happened. Typically a tool call\n"
            "asks for something using a bunch of parameters and then the result is also some\n"
            "structured output. So the tool might ask to look up something on github and the\n"
            "reply might be a json document. So you could reply with something like:\n"
            "\n"
            "\"A call to github was made to get the project status\"\n"
            "\n"
            "if that is what it was.\n");
  EXPECT_EQ(kToolPairPrompt.size(), 463u);
  EXPECT_EQ(session_ids.at(0), std::optional<std::string>("s1"));
  EXPECT_EQ(sent[0].config.thinking_effort(), provider::ThinkingEffort::Off);
  // The instructions are in the system prompt; the pair itself is sent as plain text in the first
  // message, one "[role]: ..." line for each half.
  EXPECT_EQ(sent[0].messages.at(0).as_concat_text(),
            "[assistant]: tool_request(dev__read): {\"path\":\"c0\"}\n[user]: tool_response: contents of c0");
}

TEST_F(ToolPairPass, SwitchedOffSkippedProvidersAndSharedMessagesStartLess) {
  auto off = config_with({{"TOVAN_TOOL_PAIR_SUMMARIZATION", "false"}});
  // No task starts although 12 calls would qualify: the setting alone stops the pass.
  EXPECT_FALSE(run(*off, calls(12)));
  auto on_by_number = config_with({{"TOVAN_TOOL_PAIR_SUMMARIZATION", "0"}});
  provider->set_skip_stream_retry(true);
  EXPECT_FALSE(run(*on_by_number, calls(12)));
  // The same provider serves the last run, which has to start a task, so the flag is cleared
  // first.
  provider->set_skip_stream_retry(false);

  // Two calls made by one message and answered by one message: summarised once.
  std::vector<Message> shared = calls(12);
  Message both = Message::assistant().with_content(read_request("x1")).with_content(read_request("x2")).with_id("ax");
  Message answers = Message::user().with_content(response("x1")).with_content(response("x2")).with_id("ux");
  // At the front of the list these two are the oldest calls. That makes 14 calls in all, and the
  // ten chosen are x1, x2 and c0 to c7.
  shared.insert(shared.begin(), {both, answers});
  // One reply for each chosen call, so a second summary of the shared pair would not fail for want
  // of a reply and would show up in the checks below.
  for (int i = 0; i < 10; ++i) provider->push_message(Message::assistant().with_text("s"));
  auto config = config_with({});
  auto out = run(*config, shared);
  ASSERT_TRUE(out);
  std::vector<std::string> ids;
  for (const auto& [m, id] : *out) ids.push_back(id);
  EXPECT_EQ(ids.front(), "x1");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "x2"), 0);
  // x1 stands for the shared pair and c0 to c7 make up the other eight.
  EXPECT_EQ(ids.size(), 9u);
}

}  // namespace
}  // namespace tovan::context_mgmt
