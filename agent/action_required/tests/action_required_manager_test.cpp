/*
 * Exercises the manager from both ends: a spawned task asks, while the test body plays the front
 * end, reading the question from the channel and delivering an answer through a fake message
 * store. start_ask returns before the question is sent, so the tests first receive from the
 * channel to learn the request id. The outcome of ask_user comes back on a separate oneshot, and
 * awaiting it also guarantees that the request has left the pending map. Short real delays stand
 * in for slow storage and missed deadlines.
 */
#include "tovan/action_required/action_required_manager.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tovan/async/runtime.hpp"
#include "tovan/async/timer.hpp"

namespace tovan::action_required {
namespace {

using namespace std::chrono_literals;
using conversation::Json;
using conversation::Message;
using AskResult = std::expected<ElicitationAnswer, std::string>;

// Records what delivery stores; fails while `fail` is set; takes `delay` to store.
struct Store {
  std::vector<std::pair<std::string, Message>> stored;
  bool fail = false;
  std::chrono::milliseconds delay{0};

  AppendMessage sink() {
    // The lambda holds a plain pointer to this Store, which must outlive any delivery using the
    // sink.
    return [this](std::string session, Message m) { return append(this, std::move(session), std::move(m)); };
  }
  // Static with an explicit self, so what the coroutine needs is copied into its frame and does
  // not depend on the lambda that started it.
  static async::Task<std::expected<void, std::string>> append(Store* self, std::string session, Message m) {
    if (self->delay.count() > 0) {
      co_await async::sleep_for(self->delay);
    }
    // Read after the delay, so the flag's value at the end of the simulated store decides.
    if (self->fail) {
      co_return std::unexpected(std::string("disk full"));
    }
    self->stored.emplace_back(std::move(session), std::move(m));
    co_return std::expected<void, std::string>{};
  }
};

// Takes the shared_ptr and strings by value because the spawned task outlives the start_ask frame
// that launched it.
async::Task<void> ask_into(std::shared_ptr<ActionRequiredManager> m, std::string session, std::string call,
                           std::chrono::milliseconds limit, async::OneshotSender<AskResult> out) {
  Json schema{{"type", "object"}};
  auto r = co_await m->ask_user(std::move(session), std::move(call), "Which colour?", std::move(schema), limit);
  (void)std::move(out).send(std::move(r));
}

// Starts ask_user in its own task; its outcome arrives on the returned receiver.
async::Task<async::OneshotReceiver<AskResult>> start_ask(std::shared_ptr<ActionRequiredManager> m, std::string session,
                                                         std::string call, std::chrono::milliseconds limit) {
  auto [tx, rx] = async::make_oneshot<AskResult>();
  auto ex = co_await boost::asio::this_coro::executor;
  async::spawn(ex, ask_into(std::move(m), std::move(session), std::move(call), limit, std::move(tx)));
  co_return std::move(rx);
}

// Expects an elicitation as the first content item; empty content or another kind throws and fails
// the test.
std::string elicitation_id(const Message& m) {
  const auto& item = std::get<conversation::ActionRequired>(m.content.at(0));
  return std::get<conversation::Elicitation>(item.data).id;
}

// Named texts: g++ 12 cannot pass string literals to coroutines from inside coroutines.
const std::string kS = "s";
const std::string kOther = "other";
const std::string kC = "c";
const std::string kCall1 = "call-1";

class ActionRequired : public ::testing::Test {
public:
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<ActionRequiredManager> manager = ActionRequiredManager::create();
  Store store;
};

// The channel look-up comes before the pending entry is made, so the failure leaves nothing behind
// to clean up.
TEST_F(ActionRequired, WithoutAChannelTheRequestNeverReachesTheUser) {
  auto r = rt.block_on(manager->ask_user("s", "call-1", "q", Json::object(), 1s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tool call request not found for elicitation: call-1");
  EXPECT_EQ(manager->pending_count(), 0u);
}

TEST_F(ActionRequired, TheQuestionTravelsOnTheCallsChannelAndTheAnswerComesBack) {
  auto rx = manager->open_tool_call_channel("s", "call-1");
  EXPECT_TRUE(manager->has_tool_call_channel("s", "call-1"));
  // State is passed as parameters, which the coroutine frame keeps; captures would live in the
  // closure object instead.
  rt.block_on([](ActionRequired* t, async::Receiver<Message> rx) -> async::Task<void> {
    auto waiting = co_await start_ask(t->manager, kS, kCall1, std::chrono::milliseconds(5000));
    auto question = co_await rx.receive();
    EXPECT_TRUE(question.has_value());
    EXPECT_EQ(question->role, conversation::Role::Assistant);
    const auto& e = std::get<conversation::Elicitation>(std::get<conversation::ActionRequired>(question->content[0]).data);
    EXPECT_EQ(e.message, "Which colour?");
    EXPECT_EQ(e.requested_schema, (Json{{"type", "object"}}));
    // A version 4 UUID in text form has 32 hex digits and 4 hyphens. Index 14 follows 8+1+4+1
    // characters and holds the version digit.
    EXPECT_EQ(e.id.size(), 36u);
    EXPECT_EQ(e.id.substr(14, 1), "4");
    EXPECT_EQ(e.id.find_first_of("ABCDEF"), std::string::npos);
    auto sink = t->store.sink();
    // The session check precedes the store, so this attempt leaves the request open and adds
    // nothing to stored.
    auto wrong = co_await t->manager->deliver_answer(sink, kOther, e.id, ElicitationAnswer::decline(), Message::user());
    EXPECT_EQ(wrong.error(), "Request " + e.id + " belongs to session s, not other");
    ElicitationAnswer red = ElicitationAnswer::accept(Json{{"c", "red"}});
    Message response = Message::user().with_text("red");
    auto ok = co_await t->manager->deliver_answer(sink, kS, e.id, red, response);
    EXPECT_TRUE(ok.has_value());
    auto answer = co_await waiting.receive();
    EXPECT_EQ(answer.value().value(), ElicitationAnswer::accept(Json{{"c", "red"}}));
    // The answer has been received, so ask_user has returned and erased its entry; hence "not
    // found" and not "already completed".
    auto again = co_await t->manager->deliver_answer(sink, kS, e.id, ElicitationAnswer::decline(), Message::user());
    EXPECT_EQ(again.error(), "Request not found: " + e.id);
  }(this, std::move(rx)));
  // Only the accepted delivery reached the store; the wrong-session and repeated ones were turned
  // away before append.
  ASSERT_EQ(store.stored.size(), 1u);
  EXPECT_EQ(store.stored[0].first, "s");
  EXPECT_EQ(manager->pending_count(), 0u);
}

TEST_F(ActionRequired, ARegisteredPairIsNotTakenOverAndIsFreedWithItsRegistration) {
  using extension_manager::ActionRequiredRegistration;
  auto first = ActionRequiredRegistration::open(manager, "s", "c");
  ASSERT_TRUE(first);
  EXPECT_FALSE(ActionRequiredRegistration::open(manager, "s", "c"));
  // The key is the pair, so the same call id in another session gets a channel of its own.
  auto other_session = ActionRequiredRegistration::open(manager, "other", "c");
  EXPECT_TRUE(other_session);
  rt.block_on([](ActionRequired* t, ActionRequiredRegistration& first) -> async::Task<void> {
    auto waiting = co_await start_ask(t->manager, kS, kC, std::chrono::milliseconds(5000));
    auto question = co_await first.items().receive();
    EXPECT_TRUE(question.has_value());
    auto sink = t->store.sink();
    EXPECT_TRUE((co_await t->manager->deliver_answer(sink, kS, elicitation_id(*question), ElicitationAnswer::decline(),
                                                     Message::user())));
    EXPECT_EQ((co_await waiting.receive()).value().value(), ElicitationAnswer::decline());
  }(this, *first));
  // Ending the registration frees only its own pair; the other session's channel has to survive
  // it.
  first.reset();
  EXPECT_FALSE(manager->has_tool_call_channel("s", "c"));
  EXPECT_TRUE(manager->has_tool_call_channel("other", "c"));
  auto late = rt.block_on(manager->ask_user("s", "c", "q", Json::object(), 1s));
  EXPECT_EQ(late.error(), "Tool call request not found for elicitation: c");
  EXPECT_TRUE(ActionRequiredRegistration::open(manager, "s", "c"));
}

TEST_F(ActionRequired, AFailedStoreKeepsTheAnswerDeliverable) {
  auto rx = manager->open_tool_call_channel("s", "c");
  rt.block_on([](ActionRequired* t, async::Receiver<Message> rx) -> async::Task<void> {
    auto waiting = co_await start_ask(t->manager, kS, kC, std::chrono::milliseconds(5000));
    auto id = elicitation_id((co_await rx.receive()).value());
    auto sink = t->store.sink();
    // The failure hits after the request was found but before its sender is taken, which is why
    // the same id works on the second try.
    t->store.fail = true;
    auto failed = co_await t->manager->deliver_answer(sink, kS, id, ElicitationAnswer::cancel(), Message::user());
    EXPECT_EQ(failed.error(), "disk full");
    t->store.fail = false;
    EXPECT_TRUE((co_await t->manager->deliver_answer(sink, kS, id, ElicitationAnswer::cancel(), Message::user())));
    EXPECT_EQ((co_await waiting.receive()).value().value(), ElicitationAnswer::cancel());
  }(this, std::move(rx)));
}

TEST_F(ActionRequired, TheDeadlineGivesUpAnUntakenRequest) {
  auto rx = manager->open_tool_call_channel("s", "c");
  rt.block_on([](ActionRequired* t, async::Receiver<Message> rx) -> async::Task<void> {
    auto waiting = co_await start_ask(t->manager, kS, kC, std::chrono::milliseconds(30));
    auto id = elicitation_id((co_await rx.receive()).value());
    // Awaited before the late delivery, so the request is certain to have been forgotten by then.
    auto outcome = (co_await waiting.receive()).value();
    EXPECT_EQ(outcome.error(), "Timeout waiting for user response");
    auto late = co_await t->manager->deliver_answer(t->store.sink(), kS, id, ElicitationAnswer::decline(),
                                                    Message::user());
    EXPECT_EQ(late.error(), "Request not found: " + id);
  }(this, std::move(rx)));
  // An answer that comes too late must not appear in the conversation either.
  EXPECT_TRUE(store.stored.empty());
}

TEST_F(ActionRequired, ADeliveryUnderWayAtTheDeadlineWins) {
  auto rx = manager->open_tool_call_channel("s", "c");
  store.delay = 150ms;  // storing the answer outlasts the deadline
  rt.block_on([](ActionRequired* t, async::Receiver<Message> rx) -> async::Task<void> {
    // The delivery has to start within these 50 ms. It then holds the request's mutex until about
    // 150 ms; ask_user wakes at 50 ms, queues for that mutex, finds the sender taken and waits for
    // the answer.
    auto waiting = co_await start_ask(t->manager, kS, kC, std::chrono::milliseconds(50));
    auto id = elicitation_id((co_await rx.receive()).value());
    auto delivered = co_await t->manager->deliver_answer(t->store.sink(), kS, id, ElicitationAnswer::decline(),
                                                         Message::user());
    EXPECT_TRUE(delivered.has_value());
    EXPECT_EQ((co_await waiting.receive()).value().value(), ElicitationAnswer::decline());
  }(this, std::move(rx)));
}

TEST_F(ActionRequired, AFullOrClosedChannelFailsAtOnce) {
  auto rx = manager->open_tool_call_channel("s", "c");
  // Nobody reads rx, so the eight questions fill the channel. Their requests time out after 20 ms,
  // but the messages stay queued.
  for (std::size_t i = 0; i < kToolCallChannelCapacity; ++i) {
    auto rx_answer = rt.block_on(start_ask(manager, "s", "c", std::chrono::milliseconds(20)));
    (void)rx_answer;
  }
  // Wait for the eight to have been sent (and to time out).
  rt.block_on(async::sleep_for(100ms));
  // The limit of 1 s plays no part: the send fails before any waiting starts.
  auto ninth = rt.block_on(manager->ask_user("s", "c", "q", Json::object(), 1s));
  EXPECT_EQ(ninth.error(), "Tool call action-required stream is full: c");
  { auto dropped = std::move(rx); }
  // With the receiver destroyed the send reports a closed channel, not a full one, although the
  // eight questions were never read.
  auto closed = rt.block_on(manager->ask_user("s", "c", "q", Json::object(), 1s));
  EXPECT_EQ(closed.error(), "Tool call action-required stream closed: c");
  manager->unregister_tool_call("s", "c");
  EXPECT_FALSE(manager->has_tool_call_channel("s", "c"));
  // Timed-out asks and those whose send failed have all removed their pending entries.
  EXPECT_EQ(manager->pending_count(), 0u);
}

}  // namespace
}  // namespace tovan::action_required
