/*
 * Checks what keeps a reply going after the model has given a plain answer: a goal, a grind goal,
 * or a steering message queued for the session. Goals are kept on the agent and steering messages
 * in one queue per session, and both are set up before the reply starts. When a turn ends, a
 * waiting steering message is taken first; otherwise a goal check is added as a new message and
 * the model is asked again. The tests follow this through the shown texts, the stored messages and
 * the requests the provider received.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Hooks for a chosen set of events, recording each payload.
class SelectedHooks : public AgentHooks {
public:
  explicit SelectedHooks(std::vector<HookEvent> events) : events_(std::move(events)) {}
  std::mutex mutex;
  // Filled under the mutex while coroutines run; the tests read it without the lock, after
  // block_on has returned.
  std::vector<HookContext> emitted;

  bool has_hooks(HookEvent event) const override {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  async::Task<void> emit(HookContext context) override {
    // Nothing is awaited while the lock is held. With a suspension in between, the coroutine could
    // resume on another thread and unlock the mutex there, which std::mutex does not allow.
    std::lock_guard lock(mutex);
    emitted.push_back(std::move(context));
    co_return;
  }
  // An empty optional means no denial, so these hooks do not block anything.
  async::Task<std::optional<HookDenial>> run_blocking(HookContext) override { co_return std::nullopt; }

private:
  std::vector<HookEvent> events_;
};

// Builds a user message with the steer flag set, which a test later looks for on the stored copy.
conversation::Message steering(std::string text) {
  conversation::Message m = conversation::Message::user().with_text(std::move(text));
  m.id = "steer_" + std::to_string(std::rand());
  m.metadata.steer = true;
  return m;
}

std::vector<std::string> texts_of(const std::vector<conversation::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    out.push_back(m.as_concat_text());
  }
  return out;
}

class GoalsAndSteering : public AgentFixture {};

TEST_F(GoalsAndSteering, AgentStateOperations) {
  // Only SessionEnd is selected, so of the two events emitted at the end of the test just one may
  // be recorded.
  auto hooks = std::make_shared<SelectedHooks>(std::vector<HookEvent>{HookEvent::SessionEnd});
  auto agent = make_agent({.hooks = hooks});
  // The lambda captures nothing and takes the agent by value, so the coroutine frame itself keeps
  // the agent alive. The checks inside are EXPECT_ macros because ASSERT_ expands to a plain
  // return, which a coroutine may not contain.
  runtime.block_on([](std::shared_ptr<Agent> a) -> async::Task<void> {
    co_await a->set_goal(std::string("first"));
    // A second goal replaces the first instead of queueing behind it, and nullopt empties the
    // slot.
    co_await a->set_goal(std::string("second"));
    EXPECT_EQ(co_await a->goal(), "second");
    co_await a->set_goal(std::nullopt);
    EXPECT_EQ(co_await a->goal(), std::nullopt);
    co_await a->set_grind_goal(std::string("grind"));
    EXPECT_EQ(co_await a->grind_goal(), "grind");
    EXPECT_EQ(co_await a->goal(), std::nullopt) << "the two goals are separate slots";

    // One queue per session, shared by every caller.
    EXPECT_FALSE(co_await a->has_pending_steering("s1")) << "a session never steered";
    auto q1 = co_await a->steering_queue("s1");
    auto again = co_await a->steering_queue("s1");
    auto other = co_await a->steering_queue("s2");
    // These compare pointers: the same session id gives the same queue object, a different id a
    // different one.
    EXPECT_EQ(q1, again);
    EXPECT_NE(q1, other);
    co_await again->push(conversation::Message::user().with_text("a"));
    co_await again->push(conversation::Message::user().with_text("b"));
    EXPECT_TRUE(co_await a->has_pending_steering("s1"));
    EXPECT_FALSE(co_await a->has_pending_steering("s2"));
    // Taking returns the messages in the order they were pushed and leaves the queue empty.
    auto drained = co_await a->take_steering_messages("s1");
    EXPECT_THAT(texts_of(drained), ElementsAre("a", "b"));
    EXPECT_FALSE(co_await a->has_pending_steering("s1")) << "an emptied queue";

    // Clearing forgets what waits; a holder keeps its queue, a later lookup gets a new one.
    co_await q1->push(conversation::Message::user().with_text("late"));
    co_await a->clear_steering_queue("s1");
    // Clearing a session that has no queue is accepted and does nothing that the later checks
    // would notice.
    co_await a->clear_steering_queue("never-steered");
    EXPECT_FALSE(co_await a->has_pending_steering("s1"));
    // The agent dropped its reference, but q1 still owns the old queue with "late" in it. Code
    // that holds a queue across a clear would push to an object the agent no longer reads.
    EXPECT_TRUE(co_await q1->has_messages());
    EXPECT_NE(co_await a->steering_queue("s1"), q1);
    EXPECT_EQ(co_await a->steering_queue("s2"), other);

    // Hooks run only for events that have rules.
    co_await a->emit_hook(HookEvent::SessionStart, "s1");
    co_await a->emit_hook(HookEvent::SessionEnd, "s1");
  }(agent));
  ASSERT_EQ(hooks->emitted.size(), 1u);
  EXPECT_EQ(hooks->emitted[0].event, HookEvent::SessionEnd);
  EXPECT_EQ(hooks->emitted[0].session_id, "s1");
}

TEST_F(GoalsAndSteering, GoalIsCheckedOnceThenCleared) {
  auto agent = make_agent();
  auto id = new_session();
  runtime.block_on(agent->set_goal(std::string("tests pass")));
  // "All done." would normally end the reply, but the goal check opens a second turn. "Verified."
  // ends that one, and since the check has been made, the goal is cleared.
  provider->push_text("All done.");
  provider->push_text("Verified.");

  auto run = reply(agent, {.id = id}, "fix the tests");
  ASSERT_FALSE(run.error) << run.error->message();
  // The user sees the short "Goal:" notice in place of the full check text, which is stored as a
  // hidden message.
  EXPECT_THAT(shown_texts(run), ElementsAre("All done.", "Goal: tests pass", "Verified."));
  EXPECT_EQ(runtime.block_on(agent->goal()), std::nullopt);

  // The check reaches the model in the second turn and is stored, hidden from the user.
  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string check =
      "Before finishing, check whether the following goal has been fully met:\n\n**Goal:** tests pass\n\nIf not, "
      "continue working toward it.";
  EXPECT_EQ(requests[1].messages.back().as_concat_text(), check);
  auto messages = stored(id);
  auto it = std::find_if(messages.begin(), messages.end(), [&](const conversation::Message& m) { return m.as_concat_text() == check; });
  ASSERT_NE(it, messages.end());
  EXPECT_FALSE(it->metadata.user_visible);
  EXPECT_TRUE(it->metadata.agent_visible);
  // Stepping back from the match is valid because the user's prompt and the first answer are
  // stored ahead of the check.
  EXPECT_EQ(std::prev(it)->as_concat_text(), "All done.") << "stored after the turn's answer";
  EXPECT_EQ(messages.back().as_concat_text(), "Verified.");
}

TEST_F(GoalsAndSteering, GrindGoalKeepsWorkingUntilTheTurnLimitAndStaysSet) {
  auto agent = make_agent();
  auto id = new_session();
  runtime.block_on(agent->set_goal(std::string("g")));
  runtime.block_on(agent->set_grind_goal(std::string("refactor")));
  // One output for each allowed turn; max_turns below has to match this count.
  for (int i = 0; i < 3; ++i) {
    provider->push_text("step " + std::to_string(i));
  }
  auto run = reply(agent, {.id = id, .max_turns = 3}, "go");
  ASSERT_FALSE(run.error) << run.error->message();
  // The ordinary goal is checked once, after the first turn, and the grind goal after each later
  // one. The last "Grind:" notice is still shown after step 2, but the limit of three stops the
  // reply before a fourth request.
  EXPECT_THAT(shown_texts(run),
              ElementsAre("step 0", "Goal: g", "step 1", "Grind: refactor", "step 2", "Grind: refactor",
                          std::string(
                              "I've reached the maximum number of actions I can do without user input. Would you like "
                              "me to continue?")));
  EXPECT_EQ(provider->request_count(), 3u);
  EXPECT_EQ(runtime.block_on(agent->grind_goal()), "refactor");
  EXPECT_EQ(runtime.block_on(agent->goal()), "g") << "not cleared while the grind goal is set";
  // The last message of the third request is the instruction added after "step 1".
  EXPECT_THAT(provider->requests()[2].messages.back().as_concat_text(),
              HasSubstr("Keep working. The grind goal is not yet complete:\n\n**Goal:** refactor"));
}

TEST_F(GoalsAndSteering, SteeringMessagesWaitForTheTurnAndPostponeTheGoalCheck) {
  auto hooks = std::make_shared<SelectedHooks>(std::vector<HookEvent>{HookEvent::UserPromptSubmit});
  auto agent = make_agent({.hooks = hooks});
  auto id = new_session();
  runtime.block_on(agent->set_goal(std::string("g")));
  auto queue = runtime.block_on(agent->steering_queue(id));
  // Queued before the reply starts, so the message is already waiting during the first turn, and
  // the test can tell whether it is held back until that turn ends.
  runtime.block_on(queue->push(steering("also update the docs")));
  // The outputs answer the user's prompt, the steering message and the goal check, in that order.
  provider->push_text("first");
  provider->push_text("docs updated");
  provider->push_text("checked");

  auto run = reply(agent, {.id = id}, "start");
  ASSERT_FALSE(run.error) << run.error->message();
  // No goal check while a steering message waits; it comes after the steered turn.
  EXPECT_THAT(shown_texts(run), ElementsAre("first", "also update the docs", "docs updated", "Goal: g", "checked"));

  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& m : requests[0].messages) {
    EXPECT_NE(m.as_concat_text(), "also update the docs") << "queued before the first turn: waits for it to end";
  }
  EXPECT_EQ(requests[1].messages.back().as_concat_text(), "also update the docs");

  auto messages = stored(id);
  auto steered = std::find_if(messages.begin(), messages.end(),
                              [](const conversation::Message& m) { return m.as_concat_text() == "also update the docs"; });
  ASSERT_NE(steered, messages.end());
  EXPECT_TRUE(steered->metadata.steer);
  // The message is stored at the point where it was taken up, after the first answer, and not at
  // the time it was queued.
  EXPECT_EQ(std::prev(steered)->as_concat_text(), "first");

  // The prompt hook saw the user's input, then the steering message.
  ASSERT_EQ(hooks->emitted.size(), 2u);
  EXPECT_EQ(hooks->emitted[1].message, "also update the docs");
}

TEST_F(GoalsAndSteering, SteeringKeepsARefusedReplyOpen) {
  auto agent = make_agent();
  auto id = new_session();
  // A refusal ends the reply by itself; a waiting steering message is answered first.
  auto queue = runtime.block_on(agent->steering_queue(id));
  runtime.block_on(queue->push(steering("try another way")));
  // The first request fails with a refusal. The second output is used only if the queued message
  // keeps the reply open.
  provider->push_error(provider::ProviderError::refusal("not allowed"));
  provider->push_text("answering the steer");

  auto run = reply(agent, {.id = id}, "do it");
  // The refusal is shown to the user as text and is not reported as an error of the run.
  ASSERT_FALSE(run.error) << run.error->message();
  auto shown = shown_texts(run);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_THAT(shown[0], HasSubstr("The provider refused this request."));
  EXPECT_EQ(shown[1], "try another way");
  EXPECT_EQ(shown[2], "answering the steer");
  // Two requests, one refused and one for the steering message, so the refused prompt was not sent
  // again on its own.
  EXPECT_EQ(provider->request_count(), 2u);
}

}  // namespace
}  // namespace tovan::agent::testing
