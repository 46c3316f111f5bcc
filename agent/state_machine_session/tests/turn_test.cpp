/*
 * Runs whole turns with scripted operations in place of a model and checks the stored
 * conversation, the order in which operations are asked and the fields left on the reply's span. A
 * test adds the kickoff message, registers operations that decide from the conversation they are
 * given, and calls run, which fills reply from the captured span. Since each decision depends on
 * the freshly loaded conversation, a script can count its messages to know how far the turn has
 * got. The last test covers the addition of usage counts by itself.
 */
#include "tovan/state_machine_session/turn.hpp"

#include <gtest/gtest.h>

#include <tovan/scoped_env/scoped_env.hpp>

#include <atomic>
#include <functional>

#include <tovan/log/log.hpp>
#include <tovan/log/subscriber.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/state_machine_session/usage.hpp>

#include "step_fixture.hpp"

namespace tovan::state_machine::testing {
namespace {

using tovan::log_capture::CapturedSpan;
using tovan::log_capture::LogCapture;

using ::tovan::scoped_env::ScopedEnv;

// An operation that answers with whatever `decide` makes of the conversation it was
// given (the freshly loaded one).
class Scripted : public Operation {
public:
  using Decide = std::function<StepResult(const Conversation&)>;
  Scripted(std::string name, Decide decide) : name_(std::move(name)), decide_(std::move(decide)) {}

  // Atomic because the runtime has worker threads of its own while the test thread reads the
  // count.
  std::atomic<int> runs = 0;

  [[nodiscard]] std::string_view name() const override { return name_; }
  async::Task<StepResult> run(const Session&, const Conversation& conversation, const StepContext&) override {
    // Counted before deciding, so a run that answers "no step" or an error counts too.
    ++runs;
    co_return decide_(conversation);
  }

private:
  std::string name_;
  Decide decide_;
};

Step appending(Message m, bool ends_turn = false) {
  Step s;
  s.items.emplace_back(item::Conversation{edit::Append{std::move(m)}});
  s.ends_turn = ends_turn;
  return s;
}

// Leaves the total unset, so a total in the sum has to be derived from input and output.
ModelCallUsage counts(std::optional<std::int32_t> in, std::optional<std::int32_t> out,
                      std::optional<std::int32_t> cache_read = std::nullopt) {
  ModelCallUsage u;
  u.model = "m";
  u.usage.input_tokens = in;
  u.usage.output_tokens = out;
  u.usage.cache_read_input_tokens = cache_read;
  return u;
}

class TurnTest : public StepTest {
public:
  // The reply's span as the agent declares it (no cache counts).
  struct Trace {
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
    std::shared_ptr<log::Subscriber> subscriber;
    log::Context root;
    Trace() {
      log::Subscriber::Builder b;
      // The filter has to let debug through, as run_turn logs "applied step" at that level.
      b.add(capture, log::Filter::parse("debug").value());
      subscriber = b.build();
      root = log::Context(subscriber);
    }
  };

  Result<tovan::session_record::Session> run(OperationRegistry registry) {
    Machine machine(std::move(registry), cancel.token());
    const auto ctx = context();
    // The fields are declared empty so that run_turn can fill them later; one that it leaves alone
    // reads back as no value, which the tests rely on.
    auto span = TOVAN_SPAN_IN(trace.root, log::Level::info, "tovan::agents::agent", "reply", {"trace_input", log::empty},
                              {"trace_output", log::empty}, {"gen_ai.agent.name", log::empty},
                              {"gen_ai.output.messages", log::empty}, {"gen_ai.usage.input_tokens", log::empty},
                              {"gen_ai.usage.output_tokens", log::empty});
    auto result = runtime.block_on(state_machine_session::run_turn(machine, manager, session_id, ctx, span));
    // run_turn received a copy. The test gives up its own handle here, before the captured spans
    // are taken.
    span = log::Span();
    auto spans = trace.capture->take_spans();
    EXPECT_EQ(spans.size(), 1u);
    // With no span captured, reply becomes an empty one, so the tests fail on their checks instead
    // of reading past the end.
    reply = spans.empty() ? CapturedSpan{} : spans.back();
    return result;
  }

  Trace trace;
  CapturedSpan reply;
};

TEST_F(TurnTest, StepsSeeWhatEarlierStepsStoredUntilNoEntryHasAStep) {
  ScopedEnv capture("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "TRUE");
  add(user("what is up"));
  // Answers each prompt once, with usage, then has nothing more to do.
  auto responder = std::make_shared<Scripted>("responder", [](const Conversation& c) -> StepResult {
    // The stop condition: once the last message is the assistant's, there is nothing to answer and
    // the turn ends.
    if (c.back().role != conv::Role::User) {
      return std::optional<Step>();
    }
    Step s = appending(assistant(c.size() == 1 ? "thinking" : "all good"));
    s.items.emplace_back(item::Usage{counts(10, 5, 2)});
    // The first step adds a user message behind its answer, which gives the second pass something
    // to respond to.
    if (c.size() == 1) {
      s.items.emplace_back(item::Conversation{edit::Append{user("tool result stand-in")}});
    }
    return s;
  });
  auto turn = run({OperationPtr(responder)});
  ASSERT_TRUE(turn) << turn.error().message();
  ASSERT_TRUE(turn->conversation);
  EXPECT_EQ(turn->conversation->size(), 4u);
  // The conversation grows from 1 to 3 to 4 messages. The third run sees the assistant's "all
  // good" last and has no step, hence three runs but two committed steps.
  EXPECT_EQ(responder->runs, 3);
  EXPECT_EQ(query("SELECT count(*) FROM usage_ledger"), "2");

  EXPECT_EQ(reply.field("gen_ai.agent.name"), "tovan");
  EXPECT_EQ(reply.field("trace_input"), "what is up");
  EXPECT_EQ(reply.field("trace_output"), "all good");
  EXPECT_EQ(reply.field("gen_ai.output.messages"), R"([{"role":"assistant","content":"all good","finish_reason":"stop"}])");
  // Two steps of 10 input and 5 output tokens add up to 20 and 10.
  EXPECT_EQ(reply.field("gen_ai.usage.input_tokens"), "20");
  EXPECT_EQ(reply.field("gen_ai.usage.output_tokens"), "10");

  int applied = 0;
  for (const auto& line : trace.capture->take()) {
    if (line.find("applied step") != std::string::npos) {
      ++applied;
      EXPECT_NE(line.find("step=responder"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(applied, 2);
}

TEST_F(TurnTest, WithoutCaptureNoTextsAreRecordedButTheRecipeNamesTheAgent) {
  ScopedEnv capture("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", nullptr);
  add(user("hi"));
  auto update = manager->update_session(session_id).recipe(conv::Json{{"title", "Release helper"}});
  ASSERT_TRUE(runtime.block_on(std::move(update).apply()));
  auto once = std::make_shared<Scripted>("once", [](const Conversation&) -> StepResult {
    // This script would append an answer on every pass, so the end-of-turn mark is what stops the
    // loop.
    return appending(assistant("hello"), true);
  });
  ASSERT_TRUE(run({OperationPtr(once)}));
  EXPECT_EQ(reply.field("gen_ai.agent.name"), "Release helper");
  EXPECT_EQ(reply.field("trace_input"), std::nullopt);
  EXPECT_EQ(reply.field("trace_output"), std::nullopt);
  // No model call reported usage.
  EXPECT_EQ(reply.field("gen_ai.usage.input_tokens"), std::nullopt);
}

TEST_F(TurnTest, AStepThatEndsTheTurnIsTheLastOneAsked) {
  ScopedEnv capture("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "true");
  // Hidden from the user: the kickoff's visible text is empty, so no input is recorded.
  add(Message::user().with_content(conv::TextContent{"for the model only", std::nullopt,
                                                     conv::Annotations{.audience = std::vector{conv::Role::Assistant}}}));
  auto ender = std::make_shared<Scripted>("ender", [](const Conversation&) -> StepResult {
    return appending(assistant("done"), true);
  });
  auto after = std::make_shared<Scripted>("after", [](const Conversation&) -> StepResult {
    return appending(assistant("never"));
  });
  auto turn = run({OperationPtr(ender), OperationPtr(after)});
  ASSERT_TRUE(turn);
  EXPECT_EQ(ender->runs, 1);
  // The second operation would have a step to offer, so zero runs shows that the loop stops right
  // after the ending step is committed.
  EXPECT_EQ(after->runs, 0);
  EXPECT_EQ(turn->conversation->size(), 2u);
  EXPECT_EQ(reply.field("trace_input"), std::nullopt);
  // Input and output are recorded independently: the hidden kickoff suppresses the one but not the
  // other.
  EXPECT_EQ(reply.field("trace_output"), "done");
}

TEST_F(TurnTest, AFailureInTheThirdStepLeavesTheFirstTwoStored) {
  add(user("go"));
  auto stepper = std::make_shared<Scripted>("stepper", [](const Conversation& c) -> StepResult {
    // The kickoff makes 1 message, and the two steps add "step 1" and "step 2". The third run then
    // sees 3 messages and fails, leaving those 3 stored.
    if (c.size() >= 3) {
      return std::unexpected(Error("third step broke"));
    }
    return appending(assistant("step " + std::to_string(c.size())));
  });
  auto turn = run({OperationPtr(stepper)});
  ASSERT_FALSE(turn);
  EXPECT_EQ(turn.error().message(), "third step broke");
  EXPECT_EQ(load().conversation->size(), 3u);
}

TEST_F(TurnTest, AnUnknownSessionFailsBeforeAnyStep) {
  auto never = std::make_shared<Scripted>("never", [](const Conversation&) -> StepResult {
    return appending(assistant("x"));
  });
  session_id = "no-such-session";
  auto turn = run({OperationPtr(never)});
  ASSERT_FALSE(turn);
  // The error comes from the first load, before the machine is asked, so the operation has no
  // runs.
  EXPECT_EQ(turn.error().message(), "Session not found");
  EXPECT_EQ(never->runs, 0);
}

TEST(UsageAddition, SumsPresentCountsAndDerivesAMissingTotal) {
  using conv::Usage;
  constexpr auto none = std::nullopt;
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    Usage total;
    Usage item;
    Usage expected;
  };
  // The values stand in the order input, output, total and then the two cache counts. In the
  // fourth case input rises from 10 to 11 while the total stays 15: a total that was given is
  // carried on and not derived again. In the second, the maximum plus 1 stays at the maximum.
  const std::vector<Case> cases{
      {"first record derives its total", {}, {10, 5, none, none, none}, {10, 5, 15, none, none}},
      {"derived total clamps", {}, {max, 1, none, none, none}, {max, 1, max, none, none}},
      {"totals add", {10, 5, 15, none, none}, {none, none, 7, none, none}, {10, 5, 22, none, none}},
      {"missing item count adds nothing", {10, 5, 15, 3, none}, {1, none, none, none, 4}, {11, 5, 15, 3, 4}},
      {"only input", {}, {8, none, none, none, none}, {8, none, 8, none, none}},
      {"only output", {}, {none, 8, none, none, none}, {none, 8, 8, none, none}},
      {"nothing", {}, {}, {}},
      {"sums saturate", {max, none, max, none, none}, {5, none, 5, none, none}, {max, none, max, none, none}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_machine_session::usage::add_usage(c.total, c.item), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tovan::state_machine::testing
