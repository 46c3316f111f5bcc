/*
 * Checks the path of a tool call from the user's approval to its streamed output.
 * request_tool_approvals yields one confirmation message at a time and waits on the router for its
 * answer; an allowed call is dispatched and its stream is stored in running, while a declined one
 * is written into responses. tool_output_stream merges a call's notifications, questions and
 * result into one stream that ends with the result. A consumer must answer a confirmation before
 * asking for the next item. The tests flatten streams into short tagged strings so that mixed
 * kinds of items can be compared.
 */
#include "tovan/tool_pipeline/tool_execution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tovan/action_required/action_required_manager.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/async/timer.hpp"

namespace tovan::tool_pipeline {
namespace {

using namespace std::chrono_literals;
using conversation::Json;
using conversation::Message;

// The tool name is derived from the id, so "a" gives "dev__a". The fixed metadata lets a test
// check that it is carried over into a refusal.
conversation::ToolRequest req(std::string id, std::optional<Json> args = Json{{"x", 1}}) {
  conversation::CallToolRequestParams call;
  // Uses the id before it is moved into the request below; the other way round the name would be
  // built from a moved-from string.
  call.name = "dev__" + id;
  call.arguments = std::move(args);
  return conversation::ToolRequest{.id = std::move(id), .tool_call = call, .metadata = Json{{"m", 1}}, .tool_meta = {}};
}

ToolOutcome text_result(std::string text) {
  conversation::CallToolResult r;
  r.content.push_back(conversation::TextContent{.text = std::move(text), .meta = {}, .annotations = {}});
  return r;
}

// The outcome is taken by value, so it lives in the coroutine frame while the sleep is pending.
async::Task<ToolOutcome> delayed(ToolOutcome outcome, std::chrono::milliseconds delay) {
  co_await async::sleep_for(delay);
  co_return outcome;
}

// Drains a tool output stream into a description: "n:<method>", "m:<text>", "r:<text>".
async::Task<std::vector<std::string>> drain(ToolOutputStream stream) {
  std::vector<std::string> seen;
  for (;;) {
    auto item = co_await stream.next();
    // An empty item marks the end of the stream and is the loop's only way out.
    if (!item) {
      break;
    }
    const auto& v = (*item)->item;
    if (const auto* n = std::get_if<mcp::Notification>(&v)) seen.push_back("n:" + n->method);
    if (const auto* m = std::get_if<Message>(&v)) seen.push_back("m:" + m->as_concat_text());
    if (const auto* r = std::get_if<ToolOutcome>(&v)) {
      // The outcome may itself hold an error, which is recorded as "e:" plus its message. A
      // successful result must have text as its first content item, otherwise at or std::get
      // throws.
      if (*r) {
        seen.push_back("r:" + std::get<conversation::TextContent>((*r)->content.at(0)).text);
      } else {
        seen.push_back("e:" + r->error().message);
      }
    }
  }
  co_return seen;
}

TEST(ToolOutputStream, YieldsWhatArrivesWhileTheCallRunsAndTheResultLast) {
  async::Runtime rt({.worker_threads = 2});
  auto seen = rt.block_on([]() -> async::Task<std::vector<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Both channels are filled before the stream is created and the call takes 50 ms, so the
    // notification and the question are waiting well before the result.
    auto [ntx, nrx] = async::make_channel<mcp::Notification>(8);
    auto [mtx, mrx] = async::make_channel<Message>(8);
    (void)ntx.try_send(mcp::Notification{"notifications/progress", std::nullopt});
    (void)mtx.try_send(Message::assistant().with_text("question"));
    // The call bundles the task producing the result, the notification receiver and the source of
    // questions. The question channel is wrapped as unregistered because no manager is involved
    // here.
    ToolCallResult call{delayed(text_result("done"), 50ms), std::move(nrx),
                        extension_manager::ActionRequiredRegistration::unregistered(std::move(mrx))};
    auto stream = tool_output_stream(ex, std::move(call));
    // Both senders are still open at this point, so the drain ends because the result has arrived
    // and not because the channels were closed.
    auto out = co_await drain(std::move(stream));
    // Sent after the result: never seen.
    (void)ntx.try_send(mcp::Notification{"late", std::nullopt});
    co_return out;
  }());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back(), "r:done");
  // Searches instead of comparing positions, because the order of the notification and the
  // question is not fixed.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "n:notifications/progress"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "m:question"), seen.end());
}

// Returns its outcome without sleeping, so the result can be ready before the stream is first
// read.
async::Task<ToolOutcome> ready(ToolOutcome outcome) { co_return outcome; }

TEST(ToolOutputStream, WhatWasSentBeforeAReadyResultIsNeverDropped) {
  async::Runtime rt({.worker_threads = 1});
  // The source asked first is random: many runs, each must keep both items before the result.
  for (int run = 0; run < 30; ++run) {
    auto seen = rt.block_on([]() -> async::Task<std::vector<std::string>> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto [ntx, nrx] = async::make_channel<mcp::Notification>(8);
      auto [mtx, mrx] = async::make_channel<Message>(8);
      (void)ntx.try_send(mcp::Notification{"notifications/message", std::nullopt});
      (void)mtx.try_send(Message::assistant().with_text("question"));
      ToolCallResult call{ready(text_result("done")), std::move(nrx),
                          extension_manager::ActionRequiredRegistration::unregistered(std::move(mrx))};
      // Let the result task finish first, so all three sources are ready at once.
      auto stream = tool_output_stream(ex, std::move(call));
      // With a single worker thread, this sleep suspends the test coroutine and gives the thread
      // to the result task.
      co_await async::sleep_for(5ms);
      co_return co_await drain(std::move(stream));
    }());
    ASSERT_EQ(seen.size(), 3u) << "run " << run;
    EXPECT_EQ(seen.back(), "r:done");
    // Sorted only after the last item has been checked. The result must come last, while the other
    // two may arrive in either order.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"m:question", "n:notifications/message", "r:done"})) << "run " << run;
  }
}

// The call's registration for its questions lives as long as its stream reads it.
TEST(ToolOutputStream, TheCallsQuestionChannelIsReleasedWhenItsStreamEnds) {
  async::Runtime rt({.worker_threads = 1});
  auto manager = action_required::ActionRequiredManager::create();
  auto questions = extension_manager::ActionRequiredRegistration::open(manager, "s", "c");
  ASSERT_TRUE(questions);
  rt.block_on([](std::optional<extension_manager::ActionRequiredRegistration> questions,
                 std::shared_ptr<action_required::ActionRequiredManager> manager) -> async::Task<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // There is no notification channel, so the result is the only item this stream yields.
    ToolCallResult call{delayed(text_result("done"), 20ms), std::nullopt, std::move(questions)};
    auto stream = tool_output_stream(ex, std::move(call));
    // The registration has moved through the call into the stream, so the channel is still open
    // before the drain and gone once the stream has been consumed.
    EXPECT_TRUE(manager->has_tool_call_channel("s", "c"));
    auto seen = co_await drain(std::move(stream));
    EXPECT_EQ(seen, std::vector<std::string>{"r:done"});
  }(std::move(questions), manager));
  EXPECT_FALSE(manager->has_tool_call_channel("s", "c"));
}

TEST(ToolOutputStream, AFailedDispatchYieldsItsErrorAsTheResult) {
  async::Runtime rt({.worker_threads = 1});
  auto seen = rt.block_on([]() -> async::Task<std::vector<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    conversation::ErrorData error{-32602, "no such tool", {}};
    // The error travels through the same stream type as a normal result, so a consumer needs no
    // separate path for a call that could not be dispatched.
    ToolOutputStream stream = failed_tool_stream(ex, std::move(error));
    co_return co_await drain(std::move(stream));
  }());
  EXPECT_EQ(seen, std::vector<std::string>{"e:no such tool"});
}

struct Dispatched {
  std::vector<std::string> ids;
};

// The record is a bare pointer and must outlive the coroutine. The call and the id are taken by
// value so that they stay valid in its frame.
async::Task<std::expected<ToolCallResult, conversation::ErrorData>> dispatch_into(
    Dispatched* d, conversation::CallToolRequestParams call, std::string id) {
  // Recorded before the failure check, so "broken" is listed as dispatched even though no tool
  // runs for it.
  d->ids.push_back(id);
  if (call.name == "dev__broken") {
    co_return std::unexpected(conversation::ErrorData{-32603, "dispatch failed", {}});
  }
  co_return ToolCallResult{delayed(text_result("ran " + id), 1ms), std::nullopt, std::nullopt};
}

// Holds the output containers as members because request_tool_approvals is given pointers to them
// and fills them while its stream is being read.
class Approvals : public ::testing::Test {
public:
  ApprovalContext context() {
    ApprovalContext c;
    c.router = router;
    c.session_id = "s";
    // The lambda only forwards to dispatch_into and is not a coroutine itself, so the task it
    // returns does not depend on the lambda's captures. The cancellation token is ignored.
    c.dispatch = [this](conversation::CallToolRequestParams call, std::string id, async::CancellationToken) {
      return dispatch_into(&dispatched, std::move(call), std::move(id));
    };
    return c;
  }

  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ToolConfirmationRouter> router = std::make_shared<ToolConfirmationRouter>();
  Dispatched dispatched;
  std::vector<std::pair<std::string, ToolOutputStream>> running;
  std::map<std::string, Message> responses;
};

TEST_F(Approvals, OneAtATimeInOrderAndEachAnswerActedOn) {
  auto ctx = context();
  // Two inspectors ask about "a", yet it is confirmed once, with the security inspector's text as
  // the prompt. The other requests have no verdict, so their prompt is absent and logged as "-".
  ctx.inspection_results = {
      {"a", permission::InspectionAction::require_approval("security says look"), "r", 1.0f, "security", "SEC-1"},
      {"a", permission::InspectionAction::require_approval("permission says ask"), "r", 1.0f, "permission", {}},
  };
  // An empty user message is set up for "b", so the refusal becomes its first content item, which
  // is read back below.
  responses.emplace("b", Message::user());
  // The first request has no arguments; its confirmation shows them as an empty object, "{}".
  std::vector<conversation::ToolRequest> requests{req("a", std::nullopt), req("b"), req("broken")};
  auto log = rt.block_on([](Approvals* t, ApprovalContext ctx,
                            std::vector<conversation::ToolRequest> requests) -> async::Task<std::vector<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto stream = request_tool_approvals(ex, std::move(ctx), std::move(requests), {&t->running, &t->responses});
    std::vector<std::string> log;
    // Answers are used in the order of the confirmations: "a" is allowed, "b" declined and
    // "broken" allowed.
    const Permission answers[] = {Permission::AllowOnce, Permission::DenyOnce, Permission::AllowOnce};
    int i = 0;
    while (auto item = co_await stream.next()) {
      EXPECT_TRUE(item->has_value());
      const auto& c = std::get<conversation::ToolConfirmationRequest>((**item).content.at(0));
      log.push_back(c.id + ":" + c.tool_name + ":" + c.arguments.dump() + ":" + c.prompt.value_or("-"));
      // The next confirmation comes only after this one is answered.
      EXPECT_EQ(co_await t->router->pending_count(), 1u);
      // This has to happen before the loop asks for the next item, because the stream is waiting
      // for exactly this answer.
      EXPECT_TRUE(co_await t->router->deliver("s", c.id, {ConfirmationOrigin::Tool, answers[i++]}));
    }
    co_return log;
  }(this, ctx, requests));
  EXPECT_EQ(log, (std::vector<std::string>{"a:dev__a:{}:security says look", "b:dev__b:{\"x\":1}:-",
                                           "broken:dev__broken:{\"x\":1}:-"}));
  // The declined "b" is missing, so a refusal is settled without reaching the dispatcher.
  EXPECT_EQ(dispatched.ids, (std::vector<std::string>{"a", "broken"}));
  // There are two streams although one dispatch failed: the failure is stored as a stream that
  // yields its error.
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(rt.block_on(drain(std::move(running[0].second))), std::vector<std::string>{"r:ran a"});
  EXPECT_EQ(rt.block_on(drain(std::move(running[1].second))), std::vector<std::string>{"e:dispatch failed"});
  const auto& refusal = std::get<conversation::ToolResponse>(responses.at("b").content.at(0));
  EXPECT_EQ(refusal.id, "b");
  // The refusal is a tool result marked as an error, so the declined request still has a response.
  EXPECT_EQ(refusal.tool_result->is_error, true);
  EXPECT_EQ(
      std::get<conversation::TextContent>(refusal.tool_result->content.at(0)).text,
      "The user has declined to run this tool. DO NOT attempt to call this tool again. If there are no alternative "
      "methods to proceed, clearly explain the situation and STOP.");
  EXPECT_EQ(kDeclinedToolText.size(), 167u);
  // The request's own metadata is copied into the response.
  EXPECT_EQ(refusal.metadata, (Json{{"m", 1}}));
}

TEST_F(Approvals, AClosedAnswerChannelEndsTheStreamWithAnError) {
  auto out = rt.block_on([](Approvals* t, ApprovalContext ctx) -> async::Task<std::vector<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<conversation::ToolRequest> requests{req("a"), req("b")};
    auto stream = request_tool_approvals(ex, std::move(ctx), std::move(requests), {&t->running, &t->responses});
    std::vector<std::string> out;
    auto first = co_await stream.next();
    out.push_back(std::get<conversation::ToolConfirmationRequest>((**first).content.at(0)).id);
    // Registering the same key again closes the waiter's channel.
    auto replaced = co_await t->router->register_request("s", "a");
    while (auto item = co_await stream.next()) {
      if (item->has_value()) {
        out.push_back("message");
      } else {
        out.push_back(item->error().message());
      }
    }
    co_return out;
  }(this, context()));
  // The closed channel gives one error naming the request, then the stream ends. "b" is not asked
  // about and nothing is dispatched.
  EXPECT_EQ(out, (std::vector<std::string>{"a", "Confirmation channel closed for request a"}));
  EXPECT_TRUE(dispatched.ids.empty());
}

}  // namespace
}  // namespace tovan::tool_pipeline
