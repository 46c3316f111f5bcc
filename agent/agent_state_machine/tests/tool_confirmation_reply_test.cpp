// A state-machine reply that needs the user's approval, end to end: the installed
// operations over a real session store and a scripted model; the answer comes back
// through the agent's confirmation entry, as a front end sends it.

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent_state_machine/build_operations.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/tool_pipeline/tool_execution.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent_state_machine {
namespace {

using conversation::Permission;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using agent::testing::tool_response_texts;

// What the model reads for a call the user declined.
constexpr const char* kDeclined =
    "The user has declined to run this tool. DO NOT attempt to call this tool again. If there are no alternative "
    "methods to proceed, clearly explain the situation and STOP.";

class ToolConfirmationReply : public agent::testing::AgentFixture {
protected:
  // Runs before each test body, so the operations are installed before any agent or turn is made.
  void SetUp() override { install_state_machine(); }

  // The ids of the confirmation requests the event shows.
  static std::vector<std::string> asked_ids(const reply_stream::AgentEvent& event) {
    std::vector<std::string> ids;
    if (const conversation::Message* m = reply_stream::message_of(event)) {
      for (const auto& c : m->content) {
        const auto* action = std::get_if<conversation::ActionRequired>(&c);
        // A confirmation request sits two variants deep, and other kinds of required action share
        // the outer type. The conditional yields null for content of another type, so the inner
        // lookup never sees a null action.
        if (const auto* asked = action ? std::get_if<conversation::ToolConfirmation>(&action->data) : nullptr) {
          ids.push_back(asked->id);
        }
      }
    }
    return ids;
  }

  // The confirmation answers stored in the session.
  std::vector<conversation::ToolConfirmationResponse> stored_answers(const std::string& id) {
    std::vector<conversation::ToolConfirmationResponse> out;
    // Reads what was stored, not what was streamed, so it shows the decision as it was kept. That
    // may differ from the one sent, as with a cancel.
    for (const auto& m : stored(id)) {
      for (const auto& c : m.content) {
        const auto* action = std::get_if<conversation::ActionRequired>(&c);
        if (const auto* r = action ? std::get_if<conversation::ToolConfirmationResponse>(&action->data) : nullptr) {
          out.push_back(*r);
        }
      }
    }
    return out;
  }
};

// Follows one approval through its whole course: the model asks for a tool, the turn shows the
// request and waits, the answer is given while the events are still being read, and the next model
// call sees the tool's result or the refusal.
TEST_F(ToolConfirmationReply, TheAnswerReachesTheNextRunWhichRunsOrRefusesTheTool) {
  struct Case {
    Permission answer;
    bool runs;
    Permission stored;  // a cancel is kept as a one-time refusal
  };
  // Both refusals end in the same stored decision and the same text for the model. Only AllowOnce
  // lets the tool run.
  for (const Case& c : {Case{Permission::AllowOnce, true, Permission::AllowOnce},
                        Case{Permission::DenyOnce, false, Permission::DenyOnce},
                        Case{Permission::Cancel, false, Permission::DenyOnce}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    auto agent = make_agent({.mode = provider::TovanMode::Approve});
    auto id = new_session(provider::TovanMode::Approve);
    provider->push_tool_calls({{"call-1", "dev__echo", {{"text", "hi"}}}});
    provider->push_text("done");
    // The provider and the tool source are shared by all three rounds, so each round compares
    // against the counts taken before it.
    const int calls_before = source->calls.load();
    const std::size_t requests_before = provider->requests().size();

    std::vector<std::string> asked;
    auto run = reply(
        agent, {.id = id}, "echo hi",
        [&](const reply_stream::AgentEvent& event) {
          // The answer has to be given from inside the callback: the turn waits for it, and the
          // reply would not come to its end without it.
          for (auto& request : asked_ids(event)) {
            asked.push_back(request);
            confirm(agent, id, request, c.answer);
          }
        },
        {}, true);
    ASSERT_TRUE(run.started) << run.started.error().message();
    ASSERT_FALSE(run.error) << run.error->message();

    EXPECT_THAT(asked, ElementsAre("call-1"));
    EXPECT_EQ(source->calls.load() - calls_before, c.runs ? 1 : 0);
    // Exactly one answer is stored per request, and for the cancel it reads DenyOnce.
    EXPECT_THAT(stored_answers(id), ElementsAre(conversation::ToolConfirmationResponse{"call-1", c.stored}));
    auto responses = tool_response_texts(stored(id));
    // A refused call gets a tool response as well, so the model's request is never left without an
    // answer.
    ASSERT_EQ(responses.size(), 1u);
    if (c.runs) {
      EXPECT_EQ(responses[0], "echo: hi");
    } else {
      EXPECT_THAT(responses[0], HasSubstr(kDeclined));
    }
    // The model saw the tool's answer and finished the turn.
    ASSERT_EQ(provider->requests().size() - requests_before, 2u);
    EXPECT_EQ(tool_response_texts(provider->requests().back().messages), responses);
    EXPECT_EQ(stored(id).back().as_concat_text(), "done");

    // The turn is over: its requests are forgotten and the session takes a new turn.
    auto late = runtime.block_on(agent->handle_confirmation(id, "call-1", c.answer));
    // Once the turn has ended its request id is no longer known, so the same answer that was
    // accepted before is now an error.
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "unknown or stale tool confirmation request call-1 for session " + id);
    EXPECT_TRUE(agent->coordinator()->try_begin_turn(id));
  }
}

// Two tool calls from one model answer open two requests. The turn may go on only when both are
// decided, and a decision once taken cannot be replaced by a different one.
TEST_F(ToolConfirmationReply, TheTurnWaitsForEveryRequestAndASecondDifferentAnswerIsRefused) {
  auto agent = make_agent({.mode = provider::TovanMode::Approve});
  auto id = new_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"a", "dev__echo", {{"text", "one"}}}, {"b", "dev__echo", {{"text", "two"}}}});
  provider->push_text("done");

  std::vector<std::string> asked;
  // The outer optional tells whether the second answer was tried at all, the inner Result how it
  // was received.
  std::optional<Result<>> conflicting;
  auto run = reply(
      agent, {.id = id}, "echo both",
      [&](const reply_stream::AgentEvent& event) {
        for (auto& request : asked_ids(event)) {
          asked.push_back(request);
          // Answers start only at the second request, so both have been shown by then. They are
          // sent from a spawned task because this callback is not a coroutine and cannot await.
          if (request == "b") {
            // Both answers are in before the turn may go on; "a" differs the second time.
            async::spawn(runtime.executor(), [](std::shared_ptr<agent::Agent> a, std::string s,
                                             std::optional<Result<>>* out) -> async::Task<void> {
              // The outcome is checked inside the task, since nobody waits for the task's own
              // result.
              auto allowed = co_await a->handle_confirmation(s, "a", Permission::AllowOnce);
              EXPECT_TRUE(allowed) << allowed.error().message();
              *out = co_await a->handle_confirmation(s, "a", Permission::AlwaysDeny);
              // "b" is answered last on purpose. Until then the turn stays open and reply() cannot
              // return, so the pointer to the local is still good when the conflicting result is
              // written through it.
              auto refused = co_await a->handle_confirmation(s, "b", Permission::DenyOnce);
              EXPECT_TRUE(refused) << refused.error().message();
            }(agent, id, &conflicting));
          }
        }
      },
      {}, true);
  ASSERT_TRUE(run.started) << run.started.error().message();
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(asked, ElementsAre("a", "b"));
  ASSERT_TRUE(conflicting);
  ASSERT_FALSE(*conflicting);
  EXPECT_EQ(conflicting->error().message(), "tool confirmation request already has a different decision");
  // Only "a" ran. Its first answer, AllowOnce, stood against the later AlwaysDeny.
  EXPECT_EQ(source->calls.load(), 1);
  EXPECT_THAT(
      tool_response_texts(stored(id)),
      UnorderedElementsAre("echo: one", HasSubstr(kDeclined)));
  // One model call asked, one saw both answers: no run went on with half of them.
  EXPECT_EQ(provider->requests().size(), 2u);
}

// Covers a request that outlives its turn: the first turn is dropped after asking, the session is
// taken up again, and the resumed turn must wait without calling the model or the tool until the
// answer comes.
TEST_F(ToolConfirmationReply, AResumedTurnWaitsForTheOpenRequestAndRunsOnceItIsAnswered) {
  auto agent = make_agent({.mode = provider::TovanMode::Approve});
  auto id = new_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"call-1", "dev__echo", {{"text", "hi"}}}});
  provider->push_text("done");

  // The first turn asks and is abandoned there, as when its front end went away.
  {
    // The stream belongs to this block, so leaving the block destroys it and abandons the turn in
    // the middle.
    auto first = runtime.block_on(agent->reply(conversation::Message::user().with_text("echo hi"), {.id = id}, {}, true));
    ASSERT_TRUE(first) << first.error().message();
    bool asked = false;
    // Reads just far enough to see the request. Going on would wait for an answer that nobody
    // gives.
    while (!asked) {
      auto item = runtime.block_on(first->next());
      ASSERT_TRUE(item && *item);
      asked = !asked_ids(**item).empty();
    }
  }
  // Starts as an error so that the loop below makes at least one attempt.
  Result<tool_pipeline::TurnGuard> permit = std::unexpected(Error("not tried"));
  // The abandoned turn may give the session back a little later, so the permit is tried up to 500
  // times with 10 ms between tries, about 5 seconds in all.
  for (int i = 0; i < 500 && !permit; ++i) {
    permit = agent->coordinator()->try_begin_turn(id);
    if (!permit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ASSERT_TRUE(permit) << permit.error().message();
  // Counted after the first turn has let go of the session, so its model call is already included.
  const std::size_t requests_before = provider->requests().size();

  // The session is loaded again: its open request is registered and the turn resumed.
  permit->state()->register_request("call-1");
  // The request is registered before this call because an answer to an unknown id is refused. The
  // permit is moved into the resumed turn, which holds the session from here on, so it must not be
  // used again below.
  auto resumed = runtime.block_on(agent->resume_state_machine_turn({.id = id}, {}, std::move(*permit), false));
  // What the task sees before it answers. Both values start at 99, which neither check expects, so
  // a task that never ran cannot pass for a quiet wait.
  struct WhileWaiting {
    std::atomic<std::size_t> requests{99};
    std::atomic<int> calls{99};
  };
  // Shared with the spawned task, so the counters stay valid however long the task lives.
  auto seen = std::make_shared<WhileWaiting>();
  runtime.spawn([](std::shared_ptr<agent::Agent> a, std::string s, std::shared_ptr<agent::testing::ScriptedProvider> p,
                   std::shared_ptr<agent::testing::ScriptedToolSource> tools,
                   std::shared_ptr<WhileWaiting> out) -> async::Task<void> {
    // Gives the resumed turn time to do something wrong, such as calling the model too early,
    // before the counts are taken.
    co_await async::sleep_for(std::chrono::milliseconds(100));
    out->requests = p->requests().size();
    out->calls = tools->calls.load();
    // The answer comes after both counts are read, so they describe the waiting time alone.
    auto taken = co_await a->handle_confirmation(s, "call-1", Permission::AllowOnce);
    EXPECT_TRUE(taken) << taken.error().message();
  }(agent, id, provider, source, seen));

  std::vector<std::string> texts;
  std::optional<Error> error;
  // Reads the resumed stream to its end, which is reached only after the other task has answered.
  // The pointers to locals are good because block_on returns when the coroutine is done.
  runtime.block_on([](reply_stream::ReplyStream stream, std::vector<std::string>* shown,
                      std::optional<Error>* failed) -> async::Task<void> {
    while (auto item = co_await stream.next()) {
      if (!*item) {
        *failed = item->error();
      } else if (const conversation::Message* m = reply_stream::message_of(**item)) {
        shown->push_back(m->as_concat_text());
      }
    }
  }(std::move(resumed), &texts, &error));

  ASSERT_FALSE(error) << error->message();
  EXPECT_EQ(seen->requests.load(), requests_before) << "no model call while the request is open";
  EXPECT_EQ(seen->calls.load(), 0);
  // The allowed call ran once, after the answer; the count taken during the wait was 0.
  EXPECT_EQ(source->calls.load(), 1);
  EXPECT_THAT(tool_response_texts(stored(id)), ElementsAre("echo: hi"));
  // One further model call, the one that reads the tool's result. The request for the tool is not
  // sent to the model a second time.
  EXPECT_EQ(provider->requests().size(), requests_before + 1);
  EXPECT_EQ(stored(id).back().as_concat_text(), "done");
  EXPECT_THAT(texts, ::testing::Contains("done"));
  EXPECT_TRUE(agent->coordinator()->try_begin_turn(id)) << "the ended turn gave the session back";
}

}  // namespace
}  // namespace tovan::agent_state_machine
