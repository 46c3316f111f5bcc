/*
 * Drives ScriptedProvider on a one-worker runtime and compares what a caller gets with what was
 * scripted. run() flattens one stream() call into a list of strings, so each outcome, a failed
 * start included, is checked by plain equality; complete_once() goes through complete() instead.
 * Answers are used up in push order, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

namespace tovan::provider_testing {
namespace {

async::Task<std::vector<std::string>> run(ScriptedProvider* p, std::string system) {
  std::vector<std::string> seen;
  std::vector<Message> messages{Message::user().with_text("hi")};
  auto config = provider::ModelConfig::for_model("m");
  auto s = co_await p->stream(config, system,
                              std::move(messages), {});
  if (!s) {
    seen.push_back("start failed");
    co_return seen;
  }
  // An error item does not stop the reading; the loop ends when next() gives nothing.
  while (auto item = co_await (*s)->next()) {
    if (!*item) {
      seen.push_back("error: " + item->error().details);
    } else if ((*item)->message) {
      // Usage shows as a suffix: "first" with 3 and 4 tokens becomes "first +7". total_tokens is
      // dereferenced, so an item with usage must have it set.
      seen.push_back((*item)->message->as_concat_text() +
                     ((*item)->usage ? " +" + std::to_string(*(*item)->usage->usage.total_tokens) : ""));
    }
  }
  co_return seen;
}

TEST(ScriptedProvider, ReplaysAnswersInOrderAndRecordsRequests) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 1});
  ScriptedProvider p;
  p.push_text("first", usage_of("m", 3, 4));
  p.push_error(ProviderError::server_error("down"));
  p.push_refusal(ProviderError::rate_limit_exceeded("slow"));
  // Position 1 lets "late" through at once and delays "later" by 100 ms.
  p.push_held({text_item("late"), text_item("later")}, 1, std::chrono::milliseconds(100));

  EXPECT_EQ(runtime.block_on(run(&p, std::string("one"))), (std::vector<std::string>{"first +7"}));
  EXPECT_EQ(runtime.block_on(run(&p, std::string("two"))), (std::vector<std::string>{"error: down"}));
  // Refused at the request: no stream at all.
  EXPECT_EQ(runtime.block_on(run(&p, std::string("refused"))), (std::vector<std::string>{"start failed"}));
  // The second item only after the hold.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(runtime.block_on(run(&p, std::string("held"))), (std::vector<std::string>{"late", "later"}));
  // A lower bound only, so a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  // Out of script: the stream cannot start.
  EXPECT_EQ(runtime.block_on(run(&p, std::string("three"))), (std::vector<std::string>{"start failed"}));

  auto requests = p.requests();
  // Four answers but five calls: the refused and the exhausted one are recorded as well.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[1].system, "two");
  EXPECT_EQ(requests[0].messages.at(0).as_concat_text(), "hi");
}

async::Task<provider::ProviderResult<provider::CompletedMessage>> complete_once(ScriptedProvider* p) {
  auto config = provider::ModelConfig::for_model("m");
  co_return co_await p->complete(config, "sys", {}, {});
}

TEST(ScriptedProvider, CompletesPushedMessageAndRunsTheHookPerCall) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 1});
  ScriptedProvider p;
  int calls = 0;
  p.set_request_hook([&] { ++calls; });
  p.push_message(Message::assistant().with_text("done"), usage_of("m", 1, 2));

  auto done = runtime.block_on(complete_once(&p));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->message.as_concat_text(), "done");
  EXPECT_EQ(done->usage.usage.total_tokens, 3);
  EXPECT_FALSE(runtime.block_on(complete_once(&p)).has_value()) << "script exhausted";
  // The failed second call counts too, since the hook runs before the script is checked.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tovan::provider_testing
