// The reply entry's state-machine road: the turn slot held by the returned stream, what
// is stored before the turn, the preparation's failures, the event stream of a run and
// the conversation check.

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <tovan/agent/state_machine_turn.hpp>
#include <tovan/agent_state_machine/registry_turn_engine.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/session_context/session_context.hpp>
#include <tovan/state_machine/machine.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::AgentFixture;
using testing::shown_texts;
namespace sm = tovan::state_machine;

// Emits "said: <n>" and stores it as the reply's answer, ending the turn.
class SayOperation final : public sm::Operation {
public:
  std::string_view name() const override { return "say"; }
  async::Task<sm::StepResult> run(const sm::Session&, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    // The number is how many stored messages the run was given: "said: 1" in a new session means
    // that the user's message alone was there.
    conversation::Message answer = conversation::Message::assistant().with_text("said: " + std::to_string(conversation.size()));
    // The message that emit_message returns is the one appended below, so the stream and the store
    // get the same message.
    conversation::Message shown = co_await context.emit_message(std::move(answer));
    sm::Step step;
    step.items.emplace_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
    step.ends_turn = true;
    co_return step;
  }
};

// Asks for a tool confirmation (storing the request shows it), and once a later run sees
// the request stored, says it went on.
class AskOperation final : public sm::Operation {
public:
  std::string_view name() const override { return "ask"; }
  async::Task<sm::StepResult> run(const sm::Session&, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    // Whether the question was asked is read from the conversation and not kept in the object,
    // because each run builds a new registry with a new operation.
    bool asked = std::any_of(conversation.begin(), conversation.end(), [](const conversation::Message& m) {
      return std::any_of(m.content.begin(), m.content.end(), [](const conversation::MessageContent& c) {
        return std::holds_alternative<conversation::ActionRequired>(c);
      });
    });
    conversation::Message out = conversation::Message::assistant();
    if (asked) {
      out = co_await context.emit_message(std::move(out).with_text("went on"));
    } else {
      // The tests answer and look up the request under this id.
      out.content.emplace_back(
          conversation::ActionRequired{conversation::ToolConfirmation{.id = "req-1", .tool_name = "shell"}});
    }
    sm::Step step;
    step.items.emplace_back(sm::item::Conversation{sm::edit::Append{std::move(out)}});
    step.ends_turn = true;
    co_return step;
  }
};

// The registry every state-machine reply of these tests runs, with what it was built from.
struct FakeOperations {
  // Guards the two fields below: the registry is built inside a reply's tasks, while the test's
  // own thread sets and reads them.
  std::mutex mutex;
  // One entry per run that was built, not per reply: a reply that goes on after a confirmation
  // adds two.
  std::vector<StateMachineTurnInputs> built;
  bool ask = false;  // the registry asks for a confirmation instead of answering
};

// The installed engine captures nothing and reaches the shared state through this function, so it
// stays usable after the test that installed it.
FakeOperations& fake_operations() {
  static FakeOperations f;
  return f;
}

// Installs the fake registry (once per process) and forgets what earlier tests built.
void install_fake_operations() {
  {
    // Resets ask as well, so a test that wants a confirmation has to set it after installing and
    // before it starts the reply.
    std::lock_guard lock(fake_operations().mutex);
    fake_operations().built.clear();
    fake_operations().ask = false;
  }
  install_turn_engine(agent_state_machine::registry_turn_engine([](const StateMachineTurnInputs& inputs) {
    auto& f = fake_operations();
    std::lock_guard lock(f.mutex);
    // Runs each time a registry is built; ask is read at that moment, under the same lock.
    f.built.push_back(inputs);
    sm::OperationRegistry registry;
    if (f.ask) {
      registry.emplace_back(std::make_shared<AskOperation>());
    } else {
      registry.emplace_back(std::make_shared<SayOperation>());
    }
    return registry;
  }));
}

class StateMachineEntry : public AgentFixture {
protected:
  // Returns as soon as the reply has a stream or an error, without pulling an event. The last
  // argument selects the state-machine road. A caller that drops the result also drops the stream,
  // and with it the turn.
  Result<reply_stream::ReplyStream> start(const std::shared_ptr<Agent>& agent, SessionConfig config, std::string text) {
    return runtime.block_on(agent->reply(conversation::Message::user().with_text(std::move(text)), std::move(config), {}, true));
  }
};

TEST_F(StateMachineEntry, WithoutInstalledOperationsTheReplyFailsAndFreesTheSession) {
  // Runs in its own process (one test per process), so nothing was installed yet.
  auto agent = make_agent();
  auto id = new_session();
  auto first = start(agent, {.id = id}, "hello");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "state machine operations are not installed in this program");
  EXPECT_EQ(stored(id).size(), 1u) << "the message is stored before the turn is prepared";
  // The failed start must have given the slot back, or the next one would be refused as busy
  // although the operations are now installed.
  install_fake_operations();
  EXPECT_TRUE(start(agent, {.id = id}, "again"));
}

TEST_F(StateMachineEntry, OneActiveTurnPerSessionHeldByTheStream) {
  install_fake_operations();
  auto agent = make_agent();
  auto id = new_session();
  auto other = new_session();
  // The stream is kept in a variable on purpose: it holds the session's turn until reset() below,
  // although nobody pulls from it.
  auto first = start(agent, {.id = id}, "a");
  ASSERT_TRUE(first);
  auto second = start(agent, {.id = id}, "b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "session already has an active turn");
  EXPECT_EQ(stored(id).size(), 1u) << "a refused reply stores nothing";
  auto elsewhere = start(agent, {.id = other}, "c");
  EXPECT_TRUE(elsewhere) << "another session is not held up";
  // Dropping a stream that was not pulled gives the slot back at once, so the next start needs no
  // waiting.
  first->reset();
  EXPECT_TRUE(start(agent, {.id = id}, "d"));
  // The ordinary path never asks for the slot.
  provider->push_text("plain");
  auto plain = reply(agent, {.id = id}, "e");
  EXPECT_TRUE(plain.started);
}

TEST_F(StateMachineEntry, FailedPreparationLeavesTheMessageAndFreesTheSlot) {
  install_fake_operations();
  auto agent = make_agent();
  auto id = new_session();
  ::setenv("TOVAN_CONTEXT_LIMIT", "0", 1);
  // The limit is read while start() runs, so the variable is set around this one call and does not
  // reach the start that must succeed.
  auto failed = start(agent, {.id = id}, "a");
  ::unsetenv("TOVAN_CONTEXT_LIMIT");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "TOVAN_CONTEXT_LIMIT must be greater than 0");
  // A reply refused as busy stores nothing, whereas one that fails in its preparation has already
  // stored its message.
  EXPECT_EQ(stored(id).size(), 1u);
  EXPECT_TRUE(start(agent, {.id = id}, "b"));
}

TEST_F(StateMachineEntry, ScheduleIdIsRecordedAndTheTurnIsBuiltFromTheReply) {
  install_fake_operations();
  auto agent = make_agent();
  auto id = new_session();
  auto stream = start(agent, {.id = id, .schedule_id = "job-7", .max_turns = 3}, "scheduled");
  ASSERT_TRUE(stream);
  // The stream is open but not pulled: the schedule id and the message are stored by now and the
  // inputs are built, yet there is no answer in the conversation.
  auto session = runtime.block_on(sessions->get_session(id, true)).value();
  EXPECT_EQ(session.schedule_id, "job-7");
  ASSERT_EQ(session.conversation.value().size(), 1u);
  EXPECT_EQ(session.conversation->at(0).as_concat_text(), "scheduled");

  auto& f = fake_operations();
  std::lock_guard lock(f.mutex);
  ASSERT_FALSE(f.built.empty());
  // The latest entry belongs to the reply started above.
  const auto& inputs = f.built.back();
  EXPECT_EQ(inputs.agent, agent);
  EXPECT_EQ(inputs.provider, provider);
  EXPECT_EQ(inputs.model_config.model_name, "scripted-model");
  EXPECT_EQ(inputs.max_turns, 3u);
  EXPECT_GT(inputs.context_limit, 0u);
  EXPECT_TRUE(inputs.steering);
}

TEST_F(StateMachineEntry, ScheduleUpdateFailureStoresNothingAndFreesTheSlot) {
  install_fake_operations();
  auto agent = make_agent();
  auto failed = start(agent, {.id = "no-such-session", .schedule_id = "job"}, "a");
  ASSERT_FALSE(failed);
  // Had the first attempt kept the slot, this one would fail with "session already has an active
  // turn"; the same message shows that it got as far as the first.
  auto again = start(agent, {.id = "no-such-session", .schedule_id = "job"}, "a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), failed.error().message()) << "not refused as busy";
}

TEST_F(StateMachineEntry, NoProviderFailsAfterTheMessageIsStored) {
  install_fake_operations();
  // The outcome must be the same with session naming on and off: the message is stored first, then
  // the missing provider is reported.
  for (bool naming_disabled : {true, false}) {
    auto agent = Agent::create({.sessions = sessions, .extensions = extensions, .session_naming_disabled = naming_disabled});
    auto id = new_session();
    auto failed = start(agent, {.id = id}, "a");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Provider not set");
    EXPECT_EQ(stored(id).size(), 1u);
    // The same agent and session work once a provider is set, so the failure leaves nothing behind
    // that blocks them.
    install(agent, provider, provider::ModelConfig::for_model("m"), id);
    EXPECT_TRUE(start(agent, {.id = id}, "b")) << "the slot was given back";
  }
}

TEST_F(StateMachineEntry, PerSessionStateIsMadeOncePerSession) {
  auto agent = make_agent();
  auto a = runtime.block_on(agent->per_session_state("s1"));
  auto b = runtime.block_on(agent->per_session_state("s1"));
  auto c = runtime.block_on(agent->per_session_state("s2"));
  // Compares the objects, not their contents: both calls for "s1" must give the same one.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->steering, runtime.block_on(agent->steering_queue("s1")));
  // A released session's state is made afresh; the others' stays.
  agent->forget_session_run("s1");
  // Forgetting a session that has no state is allowed and changes nothing for the others.
  agent->forget_session_run("never used");
  // The test still holds the old state in a, so its address cannot be used again and the
  // comparison is sound.
  EXPECT_NE(runtime.block_on(agent->per_session_state("s1")), a);
  EXPECT_EQ(runtime.block_on(agent->per_session_state("s2")), c);
}

TEST_F(StateMachineEntry, ATurnRunsTheInstalledOperationsOverTheStoredSession) {
  install_fake_operations();
  auto agent = make_agent();
  auto id = new_session();
  auto run = reply(agent, {.id = id}, "hi", {}, {}, true);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.error);
  // One message was stored when the operation ran, the user's "hi"; the answer then makes two.
  EXPECT_THAT(shown_texts(run), ElementsAre("said: 1"));
  auto messages = stored(id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].as_concat_text(), "said: 1");
  // The stream is done, so the session is free again.
  EXPECT_TRUE(reply(agent, {.id = id}, "again", {}, {}, true).started);
}

TEST_F(StateMachineEntry, AnsweredConfirmationsStartAnotherRun) {
  install_fake_operations();
  {
    std::lock_guard lock(fake_operations().mutex);
    fake_operations().ask = true;
  }
  auto agent = make_agent();
  auto id = new_session();
  auto run = reply(
      agent, {.id = id}, "do it",
      [&](const reply_stream::AgentEvent& event) {
        const conversation::Message* m = reply_stream::message_of(event);
        // The confirmation request has no text and "went on" has, so this answers the request and
        // leaves the second event alone.
        if (m && m->as_concat_text().empty()) {
          // The request is registered before the front end sees it.
          auto recorded = agent->coordinator()->session_state(id)->record_decision(
              "req-1", tool_pipeline::ConfirmationState::decided(conversation::Permission::AllowOnce));
          EXPECT_TRUE(recorded);
        }
      },
      {}, true);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.error);
  // First the request, then "went on". The first run stores the request and ends, the recorded
  // decision lets the turn continue, and the second run finds the request in the conversation.
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_EQ(reply_stream::message_of(run.events[1])->as_concat_text(), "went on");
  // Taken after the reply has finished: building a registry needs the same mutex, so holding it
  // during the reply would block the run.
  std::lock_guard lock(fake_operations().mutex);
  EXPECT_EQ(fake_operations().built.size(), 2u) << "a second run was built after the answer";
}

TEST_F(StateMachineEntry, CancellingWhileWaitingForAnAnswerEndsTheTurn) {
  install_fake_operations();
  {
    std::lock_guard lock(fake_operations().mutex);
    fake_operations().ask = true;
  }
  auto agent = make_agent();
  auto id = new_session();
  async::CancellationSource source;
  // The first event is the request. It is never answered, so cancelling is what ends the wait.
  auto run = reply(
      agent, {.id = id}, "do it", [&](const reply_stream::AgentEvent&) { source.cancel(); }, source.token(), true);
  ASSERT_TRUE(run.started);
  // Cancelling does not end the stream quietly: it is reported as an error.
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->message(), "state-machine turn cancelled");
  EXPECT_TRUE(start(agent, {.id = id}, "next")) << "the session is free again";
}

TEST_F(StateMachineEntry, DroppingTheStreamWhileItWaitsForAnAnswerFreesTheSession) {
  install_fake_operations();
  {
    std::lock_guard lock(fake_operations().mutex);
    fake_operations().ask = true;
  }
  auto agent = make_agent();
  auto id = new_session();
  auto stream = start(agent, {.id = id}, "do it");
  ASSERT_TRUE(stream);
  // One pull brings the request to the front end; after that the turn waits for a decision that
  // does not come.
  auto asked = runtime.block_on(stream->next());
  ASSERT_TRUE(asked && *asked);
  ASSERT_TRUE(agent->coordinator()->session_state(id)->is_registered("req-1"));
  stream->reset();
  // The abandoned turn lets go of the session once its task has wound down.
  Result<tool_pipeline::TurnGuard> next = std::unexpected(Error("not tried"));
  // Up to 500 tries with 10 ms between them, about five seconds. The first success ends the loop,
  // and next then holds the session for the rest of the test.
  for (int i = 0; i < 500 && !next; ++i) {
    next = agent->coordinator()->try_begin_turn(id);
    if (!next) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_FALSE(agent->coordinator()->session_state(id)->is_registered("req-1")) << "its requests are forgotten";
}

// ---- the event stream of one run ----

struct Drained {
  std::vector<std::string> texts;
  std::optional<Error> error;
  // Turns false when any item follows an error. It stays true in a run without errors, so it says
  // something only together with error.
  bool ended_after_error = true;
};

// Takes the stream over and destroys it when done. An empty item is the end of the stream, an item
// without a value is the run's error, and events that carry no message are passed over.
async::Task<Drained> drain(reply_stream::ReplyStream stream) {
  Drained out;
  while (true) {
    auto item = co_await stream.next();
    if (!item) {
      break;
    }
    if (out.error) {
      out.ended_after_error = false;
    }
    if (!*item) {
      out.error = item->error();
      // Goes on reading after an error, since stopping here would hide items that wrongly follow
      // it.
      continue;
    }
    if (const conversation::Message* m = reply_stream::message_of(**item)) {
      out.texts.push_back(m->as_concat_text());
    }
  }
  co_return out;
}

reply_stream::AgentEvent text_event(std::string text) { return reply_stream::MessageEvent{conversation::Message::assistant().with_text(std::move(text))}; }

// Drives turn_event_stream directly with a body written in the test, so no agent, provider or
// stored session takes part.
class TurnEventStream : public ::testing::Test {
protected:
  Drained run(TurnBody body, std::string session_id = "s1") {
    // The coroutine lambda captures nothing and gets its data as parameters, which live in the
    // coroutine's own frame; captures would live in the lambda object instead. The executor has to
    // be asked for inside the coroutine.
    return runtime.block_on([](TurnBody b, std::string id) -> async::Task<Drained> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto stream = turn_event_stream(ex, std::move(id), std::move(b), {});
      co_return co_await drain(std::move(stream));
    }(std::move(body), std::move(session_id)));
  }
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
};

TEST_F(TurnEventStream, EventsArriveInOrderAndTheRunStaysWithinTheChannel) {
  // Both counters are shared by the run and the consumer, which may be on different worker
  // threads, hence atomics held by shared pointers.
  auto received = std::make_shared<std::atomic<int>>(0);
  auto furthest_ahead = std::make_shared<std::atomic<int>>(0);
  auto out = runtime.block_on([](std::shared_ptr<std::atomic<int>> got,
                                 std::shared_ptr<std::atomic<int>> ahead) -> async::Task<Drained> {
    auto ex = co_await boost::asio::this_coro::executor;
    TurnBody body = [got, ahead](const sm::StepContext& context) -> async::Task<Result<void>> {
      // The outer lambda is an ordinary function that passes its captures to a coroutine without
      // captures, so the coroutine does not depend on the lifetime of the body object.
      return [](const sm::StepContext* ctx, std::shared_ptr<std::atomic<int>> g,
                std::shared_ptr<std::atomic<int>> a) -> async::Task<Result<void>> {
        for (int i = 0; i < 100; ++i) {
          // How many events were sent but not yet counted by the consumer when event i is about to
          // go. With 40 sent and 10 counted, the lead is 30.
          int lead = i - g->load();
          if (lead > a->load()) {
            // A separate load and store is enough, since the run alone writes this counter.
            a->store(lead);
          }
          co_await ctx->send(text_event(std::to_string(i)));
        }
        co_return Result<void>{};
      }(&context, got, ahead);
    };
    auto stream = turn_event_stream(ex, "s1", std::move(body), {});
    Drained d;
    while (true) {
      auto item = co_await stream.next();
      if (!item) {
        break;
      }
      d.texts.push_back(reply_stream::message_of(**item)->as_concat_text());
      // Counted after the item was taken, so the run can see a lead that is one too high for a
      // moment.
      ++*got;
      // A slow consumer: the run must wait for it.
      boost::asio::steady_timer t(ex, 1ms);
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    co_return d;
  }(received, furthest_ahead));
  ASSERT_EQ(out.texts.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(out.texts[static_cast<std::size_t>(i)], std::to_string(i));
  }
  // The channel's capacity plus a little room for events outside it, such as one already taken but
  // not yet counted. A run that did not wait would get up to 99 ahead of this consumer.
  EXPECT_LE(furthest_ahead->load(), static_cast<int>(sm::kEventChannelCapacity) + 2);
}

TEST_F(TurnEventStream, AFailedRunEndsWithItsErrorAsTheLastItem) {
  auto out = run([](const sm::StepContext& context) -> async::Task<Result<void>> {
    return [](const sm::StepContext* ctx) -> async::Task<Result<void>> {
      co_await ctx->send(text_event("before"));
      co_return std::unexpected(Error("step failed"));
    }(&context);
  });
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "step failed");
  EXPECT_TRUE(out.ended_after_error);
  // Whether the event sent just before the failure still arrives is left open; that the error
  // comes last is not.
  EXPECT_LE(out.texts.size(), 1u);
}

TEST_F(TurnEventStream, AfterSuccessEventsOfLingeringSendersAreStillPassedOn) {
  auto out = run([](const sm::StepContext& context) -> async::Task<Result<void>> {
    // Takes a sender of its own by value, not a pointer to the context, because the work spawned
    // below goes on after the run and its context are finished.
    return [](async::Sender<sm::StreamItem> sender) -> async::Task<Result<void>> {
      auto ex = co_await boost::asio::this_coro::executor;
      // Work that outlives the run keeps its own sender.
      async::spawn(ex, [](async::Sender<sm::StreamItem> s) -> async::Task<void> {
        auto here = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer t(here, 20ms);
        // The delay lets the run return first, so "late" is sent when the result is already known;
        // the stream must stay open for the remaining sender.
        co_await t.async_wait(boost::asio::use_awaitable);
        (void)co_await s.send(sm::StreamItem(text_event("late")));
      }(sender));
      (void)co_await sender.send(sm::StreamItem(text_event("early")));
      co_return Result<void>{};
    }(context.sender());
  });
  EXPECT_FALSE(out.error);
  EXPECT_THAT(out.texts, ElementsAre("early", "late"));
}

TEST_F(TurnEventStream, TheRunSeesTheSessionAsCurrent) {
  auto out = run(
      [](const sm::StepContext& context) -> async::Task<Result<void>> {
        return [](const sm::StepContext* ctx) -> async::Task<Result<void>> {
          // Read inside the run's coroutine, where turn_event_stream must have made its session id
          // current; "none" would show that it had not.
          auto id = session_context::current_session_id();
          co_await ctx->send(text_event(id.value_or("none")));
          co_return Result<void>{};
        }(&context);
      },
      "session-42");
  EXPECT_THAT(out.texts, ElementsAre("session-42"));
  // Outside the run no session is current: the id does not leak into the test's thread.
  EXPECT_FALSE(session_context::current_session_id());
}

// ---- a resumed turn ----

class ResumedTurn : public StateMachineEntry {
protected:
  // Takes the session's permit, as the loader of a session does, and resumes its turn.
  reply_stream::ReplyStream resume(const std::shared_ptr<Agent>& agent, const std::string& id, bool prepare_first,
                     async::CancellationToken cancel = {}) {
    // The permit is moved into the resumed turn, so from here on the returned stream is what holds
    // the session. With prepare_first the turn is prepared and run at the first pull; without it
    // the turn waits for the registered requests first.
    auto permit = agent->coordinator()->try_begin_turn(id);
    EXPECT_TRUE(permit) << permit.error().message();
    return runtime.block_on(agent->resume_state_machine_turn({.id = id}, std::move(cancel), std::move(*permit),
                                                             prepare_first));
  }

  // Whether the session takes a new turn once an ended or abandoned one has wound down.
  static bool becomes_free(const std::shared_ptr<Agent>& agent, const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      // The permit is a temporary and is released at once, so asking does not leave the session
      // taken. Gives up after about five seconds.
      if (agent->coordinator()->try_begin_turn(id)) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static std::size_t runs_built() {
    // Must not be called while the caller holds this mutex, which is not recursive.
    std::lock_guard lock(fake_operations().mutex);
    return fake_operations().built.size();
  }
};

TEST_F(ResumedTurn, PreparingFirstRunsAtOnceOrEndsWithThePreparationsError) {
  install_fake_operations();
  struct Case {
    bool has_provider;
    std::vector<std::string> texts;
    std::optional<std::string> error;
  };
  for (const Case& c : {Case{true, {"said: 1"}, std::nullopt}, Case{false, {}, "Provider not set"}}) {
    SCOPED_TRACE(c.has_provider);
    auto agent = c.has_provider
                     ? make_agent()
                     : Agent::create({.sessions = sessions, .extensions = extensions, .session_naming_disabled = true});
    auto id = new_session();
    // Stored directly, because resuming takes no new message: "said: 1" then shows that the
    // resumed turn worked on this one and added none before it.
    ASSERT_TRUE(runtime.block_on(sessions->add_message(id, conversation::Message::user().with_text("left over"))));
    // The list of built runs goes on growing over both cases, so the check below compares the
    // difference.
    const std::size_t built_before = runs_built();

    auto out = runtime.block_on(drain(resume(agent, id, true)));
    EXPECT_EQ(out.texts, c.texts);
    ASSERT_EQ(out.error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(out.error->message(), *c.error);
      EXPECT_TRUE(out.ended_after_error);
    }
    // Without a provider the preparation fails before a registry is built.
    EXPECT_EQ(runs_built() - built_before, c.has_provider ? 1u : 0u);
    EXPECT_TRUE(becomes_free(agent, id));
  }
}

TEST_F(ResumedTurn, DroppedBeforeItsFirstPullItFreesTheSessionWithoutPreparing) {
  install_fake_operations();
  auto agent = make_agent();
  auto id = new_session();
  auto stream = resume(agent, id, true);
  // The session is already taken although nothing was pulled, since the permit went into the
  // stream.
  EXPECT_FALSE(agent->coordinator()->try_begin_turn(id)) << "the stream holds the session";
  stream.reset();
  EXPECT_TRUE(becomes_free(agent, id));
  // The preparation belongs to the first pull, so a stream dropped before it builds nothing.
  EXPECT_EQ(runs_built(), 0u);
}

TEST_F(ResumedTurn, WithoutPreparingItWaitsForTheRegisteredRequestUntilCancelled) {
  install_fake_operations();
  auto agent = make_agent();
  auto id = new_session();
  async::CancellationSource cancel;
  auto stream = resume(agent, id, false, cancel.token());
  // Registered after the stream is made but before its first pull, so the wait finds one open
  // request when it begins.
  agent->coordinator()->session_state(id)->register_request("req-1");
  // Starts at a value other than the expected zero, so the check fails if the task below did not
  // store its reading.
  auto built_while_waiting = std::make_shared<std::atomic<std::size_t>>(99);
  runtime.spawn([](async::CancellationSource source,
                   std::shared_ptr<std::atomic<std::size_t>> built) -> async::Task<void> {
    co_await async::sleep_for(100ms);
    // Read before cancelling: by then the turn has had 100 ms to start a run too early. The copied
    // source cancels the token that was given to the turn.
    built->store(runs_built());
    source.cancel();
  }(cancel, built_while_waiting));

  auto out = runtime.block_on(drain(std::move(stream)));
  EXPECT_EQ(built_while_waiting->load(), 0u) << "nothing runs before the answers";
  // The turn ended while waiting, so its one item is the cancellation error and no operation has
  // spoken.
  EXPECT_TRUE(out.texts.empty());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "state-machine turn cancelled");
  EXPECT_EQ(runs_built(), 0u);
  EXPECT_TRUE(becomes_free(agent, id));
  EXPECT_FALSE(agent->coordinator()->session_state(id)->is_registered("req-1")) << "its requests are forgotten";
}

}  // namespace
}  // namespace tovan::agent
