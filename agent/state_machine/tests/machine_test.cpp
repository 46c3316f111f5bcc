/*
 * Drives the machine with scripted entries and checks which of them were called, in what order,
 * and what step came out. The fixture registers fakes in a registry, and next() runs one pass on a
 * real runtime and blocks until it is done. The fakes write their calls to a shared log, so a test
 * can tell an entry that declined from one that was never reached. The cases cover choosing a
 * step, gathering inputs for a model call, errors, cancellation at different moments, and
 * committing a step.
 */
#include "tovan/state_machine/machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>

namespace tovan::state_machine {
namespace {

using namespace std::chrono_literals;

// What the fakes were asked, in order ("a.run", "b.prepare(step)", ...).
struct CallLog {
  // The runtime has worker threads of its own while the test reads the log from its own thread, so
  // both sides take the lock.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string c) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    // Empties the log as it reads, so a later take shows only the calls made since.
    return std::exchange(calls, {});
  }
};

// Each message becomes an append item of its own, in list order. ends_turn is false unless asked
// for, so a true seen after a cancelled pass was set by the machine.
Step append_step(std::vector<Message> messages, bool ends_turn = false) {
  Step s;
  for (auto& m : messages) {
    s.items.emplace_back(item::Conversation{edit::Append{std::move(m)}});
  }
  s.ends_turn = ends_turn;
  return s;
}

Message text(std::string t) { return Message::user().with_text(std::move(t)); }

mcp::Tool tool(std::string name) {
  mcp::Tool t;
  t.name = std::move(name);
  return t;
}

// An operation whose every answer is scripted; unscripted methods keep the defaults.
class FakeOperation : public Operation {
public:
  FakeOperation(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}

  // An empty function means the default answer. on_pre_steps alone returns a task, so that a
  // script can wait inside the tool listing.
  std::function<StepResult()> on_run;
  std::function<StepResult(std::optional<Step>)> on_prepare;
  std::function<async::Task<Result<std::vector<mcp::Tool>>>()> on_pre_steps;
  std::function<Result<std::vector<PromptSection>>()> on_tool_steps;
  std::function<Result<std::vector<std::string>>()> on_post_steps;

  [[nodiscard]] std::string_view name() const override { return name_; }

  async::Task<StepResult> run(const Session&, const Conversation&, const StepContext&) override {
    log_.add(name_ + ".run");
    co_return on_run ? on_run() : StepResult(std::optional<Step>());
  }
  async::Task<StepResult> prepare(const Session&, const Conversation&, std::optional<Step> result,
                                  const StepContext&) override {
    // Logs whether a step came in, which lets the cancellation tests tell an entry that had
    // finished its work from one that had nothing.
    log_.add(name_ + (result ? ".prepare(step)" : ".prepare(none)"));
    if (on_prepare) {
      co_return on_prepare(std::move(result));
    }
    co_return std::move(result);
  }
  async::Task<Result<std::vector<mcp::Tool>>> pre_steps(const Session&) override {
    // Of the three gathering methods only this one is logged; its line is enough to show that
    // gathering has started.
    log_.add(name_ + ".pre_steps");
    if (on_pre_steps) {
      auto task = on_pre_steps();
      co_return co_await std::move(task);
    }
    co_return std::vector<mcp::Tool>();
  }
  async::Task<Result<std::vector<PromptSection>>> tool_steps(const Session&, const Conversation&) override {
    // A default-made Result is a success holding an empty list, so an unscripted operation adds
    // nothing.
    co_return on_tool_steps ? on_tool_steps() : Result<std::vector<PromptSection>>();
  }
  async::Task<Result<std::vector<std::string>>> post_steps(const Session&, const Conversation&) override {
    co_return on_post_steps ? on_post_steps() : Result<std::vector<std::string>>();
  }

private:
  std::string name_;
  CallLog& log_;
};

class FakeInference : public Inference {
public:
  explicit FakeInference(CallLog& log) : log_(log) {}

  bool wants = true;
  // Called inside wants_inference before it answers, which gives a test a hook between the
  // machine's first look at the token and the gathering of inputs.
  std::function<void()> on_wants;
  std::function<StepResult(const InferenceInputs&)> on_infer;
  std::vector<mcp::Tool> tools;
  // Stays empty until infer is called, so it also serves as the check that no model call was made.
  std::optional<InferenceInputs> received;

  [[nodiscard]] std::string_view name() const override { return "llm"; }
  [[nodiscard]] bool wants_inference(const Conversation&) const override {
    log_.add("llm.wants");
    if (on_wants) {
      on_wants();
    }
    return wants;
  }
  // Not logged, so the expected call lists don't show the model's own tool listing.
  async::Task<Result<std::vector<mcp::Tool>>> pre_steps(const Session&) override { co_return tools; }
  async::Task<StepResult> infer(const Session&, const Conversation&, InferenceInputs inputs,
                                const StepContext&) override {
    log_.add("llm.infer");
    received = inputs;
    co_return on_infer ? on_infer(inputs) : StepResult(std::optional<Step>());
  }
  async::Task<StepResult> prepare(const Session&, const Conversation&, std::optional<Step> result,
                                  const StepContext&) override {
    log_.add(result ? "llm.prepare(step)" : "llm.prepare(none)");
    co_return std::move(result);
  }

private:
  CallLog& log_;
};

class MachineTest : public ::testing::Test {
protected:
  // The order of these calls in a test is the order in which the machine walks the entries. The
  // returned pointer shares the object with the registry, so scripts can still be set after
  // registering.
  std::shared_ptr<FakeOperation> op(std::string name) {
    auto o = std::make_shared<FakeOperation>(std::move(name), log);
    registry.emplace_back(OperationPtr(o));
    return o;
  }
  std::shared_ptr<FakeInference> llm() {
    auto i = std::make_shared<FakeInference>(log);
    registry.emplace_back(InferencePtr(i));
    return i;
  }

  // Makes a new machine with the token of the current source on each call, so the registry,
  // scripts and source have to be ready beforehand. The machine and the context get tokens from
  // the same source.
  StepResult next() {
    Machine machine(registry, source.token());
    auto [tx, rx] = async::make_channel<StreamItem>(kEventChannelCapacity);
    // Kept in the fixture so that the receiving end of the channel outlives the pass.
    receiver = std::move(rx);
    StepContext context(std::move(tx), source.token());
    return runtime.block_on(machine.next_step(session, conversation, context));
  }

  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  async::CancellationSource source;
  // Declared before the registry because the fakes hold a reference to it: members are destroyed
  // in reverse order, so the registry lets go of the fakes first.
  CallLog log;
  OperationRegistry registry;
  Session session;
  Conversation conversation{text("hello")};
  async::Receiver<StreamItem> receiver;
};

// Accepts the 36-character text form: dashes at 8, 13, 18 and 23, lower-case hex digits elsewhere,
// and 4 as the version digit at index 14. The size is tested first, which keeps that index in
// range.
bool is_v4_uuid(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') {
    return false;
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

TEST_F(MachineTest, FirstEntryWithAStepWinsAndItsMessagesGetIds) {
  op("a");
  auto b = op("b");
  op("c");
  b->on_run = [] {
    // One message without an id and one with, to show that only the missing id is filled in.
    return StepResult(append_step({text("new"), std::move(text("kept")).with_id("given")}));
  };
  auto step = next();
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(*step);
  EXPECT_EQ((*step)->operation, "b");
  EXPECT_FALSE((*step)->ends_turn);
  auto messages = (*step)->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(is_v4_uuid(messages[0]->id.value_or(""))) << messages[0]->id.value_or("<none>");
  EXPECT_EQ(messages[1]->id, "given");
  // c is missing from the log: once b has a step, later entries are not asked.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.run", "b.run"}));
}

TEST_F(MachineTest, NoStepWhenEveryEntryDeclinesAndNoModelCallIsDue) {
  op("a");
  auto model = llm();
  model->wants = false;
  auto step = next();
  // Having no step is a success with an empty optional, not an error.
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  // The inputs are gathered only for a model call that is due.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.run", "llm.wants"}));
}

TEST_F(MachineTest, ModelCallGetsEveryEntrysContributionsInRegistryOrder) {
  auto a = op("a");
  auto b = op("b");
  auto model = llm();
  // zeta comes before alpha so that sorting the tools anywhere on the way would fail the test.
  a->on_pre_steps = []() -> async::Task<Result<std::vector<mcp::Tool>>> {
    co_return std::vector<mcp::Tool>{tool("zeta"), tool("alpha")};
  };
  a->on_tool_steps = [] { return Result<std::vector<PromptSection>>(std::vector<PromptSection>{{"a1", "one"}}); };
  b->on_tool_steps = [] { return Result<std::vector<PromptSection>>(std::vector<PromptSection>{{"b1", "two"}, {"b2", "three"}}); };
  b->on_post_steps = [] { return Result<std::vector<std::string>>(std::vector<std::string>{"turn text"}); };
  // The inference entry is part of the registry too, so its own tools are gathered with the
  // others, here last.
  model->tools = {tool("beta")};
  model->on_infer = [](const InferenceInputs&) { return StepResult(append_step({Message::assistant()}, true)); };

  auto step = next();
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(*step);
  EXPECT_EQ((*step)->operation, "llm");
  EXPECT_TRUE((*step)->ends_turn);
  ASSERT_TRUE(model->received);
  std::vector<std::string> names;
  for (const auto& t : model->received->tools) {
    names.push_back(t.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "beta"}));
  EXPECT_EQ(model->received->prompt_sections,
            (std::vector<PromptSection>{{"a1", "one"}, {"b1", "two"}, {"b2", "three"}}));
  EXPECT_EQ(model->received->texts, (std::vector<std::string>{"turn text"}));
}

TEST_F(MachineTest, ToolNameOfferedTwiceFailsTheModelCall) {
  auto a = op("a");
  auto model = llm();
  a->on_pre_steps = []() -> async::Task<Result<std::vector<mcp::Tool>>> {
    co_return std::vector<mcp::Tool>{tool("shared")};
  };
  // The clash is between an operation and the model's own list, which shows that the latter gets
  // no exemption.
  model->tools = {tool("shared")};
  auto step = next();
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().message(), "multiple operations registered tool 'shared'");
  // The duplicate is found while gathering, so infer must not have been called.
  EXPECT_FALSE(model->received);
}

TEST_F(MachineTest, AnyFailingMethodEndsThePassWithItsError) {
  struct Case {
    const char* failing;
    bool cancelled;
  };
  // prepare is called only after a cancellation, so it is the one case that starts with a
  // cancelled source.
  for (const Case c : {Case{"run", false}, Case{"pre_steps", false}, Case{"tool_steps", false},
                       Case{"post_steps", false}, Case{"infer", false}, Case{"prepare", true}}) {
    SCOPED_TRACE(c.failing);
    // Each round starts clean: old entries and log lines are dropped, and a new source makes sure
    // no cancellation carries over.
    registry.clear();
    log.take();
    source = async::CancellationSource();
    auto a = op("a");
    auto after = op("after");
    auto model = llm();
    const std::string failing = c.failing;
    auto failure = [failing] { return Error(failing + " broke"); };
    if (failing == "run") {
      a->on_run = [failure] { return StepResult(std::unexpected(failure())); };
    } else if (failing == "pre_steps") {
      // Written as a coroutine because this script has to return a task and not a plain result.
      a->on_pre_steps = []() -> async::Task<Result<std::vector<mcp::Tool>>> {
        co_return std::unexpected(Error("pre_steps broke"));
      };
    } else if (failing == "tool_steps") {
      a->on_tool_steps = [failure] { return Result<std::vector<PromptSection>>(std::unexpected(failure())); };
    } else if (failing == "post_steps") {
      a->on_post_steps = [failure] { return Result<std::vector<std::string>>(std::unexpected(failure())); };
    } else if (failing == "infer") {
      model->on_infer = [failure](const InferenceInputs&) { return StepResult(std::unexpected(failure())); };
    } else {
      a->on_prepare = [failure](std::optional<Step>) { return StepResult(std::unexpected(failure())); };
    }
    if (c.cancelled) {
      source.cancel();
    }
    auto step = next();
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().message(), failing + " broke");
    auto calls = log.take();
    // These two fail at the first entry, so the second must not be reached. The other four fail
    // only during the model entry's turn, when both operations have already run, so the check
    // would not hold for them.
    if (failing == "run" || failing == "prepare") {
      EXPECT_TRUE(std::find(calls.begin(), calls.end(), "after.run") == calls.end());
      EXPECT_TRUE(std::find(calls.begin(), calls.end(), "after.prepare(none)") == calls.end());
    }
  }
}

TEST_F(MachineTest, CancelledBeforeThePassEveryEntryIsOfferedPrepareInOrder) {
  op("a");
  op("b");
  llm();
  source.cancel();
  auto step = next();
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  // No run and no llm.wants line: a cancelled pass doesn't even ask whether a model call is due.
  // Each prepare hands back the empty result it got, so the walk goes on to the end.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.prepare(none)", "b.prepare(none)", "llm.prepare(none)"}));
}

TEST_F(MachineTest, CancelledThePreparedStepEndsTheTurn) {
  op("a");
  auto b = op("b");
  op("c");
  // Ignores the empty result passed in and makes a new step, as an operation may do to close a
  // turn that was cut short.
  b->on_prepare = [](std::optional<Step>) { return StepResult(append_step({text("closing")})); };
  source.cancel();
  auto step = next();
  ASSERT_TRUE(step);
  ASSERT_TRUE(*step);
  EXPECT_EQ((*step)->operation, "b");
  // The scripted step has ends_turn false, so the machine must have set it because of the
  // cancellation.
  EXPECT_TRUE((*step)->ends_turn);
  EXPECT_TRUE((*step)->messages()[0]->id);
  // A step made by prepare ends the walk just as one from run does, so c is left out.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.prepare(none)", "b.prepare(none)"}));
}

TEST_F(MachineTest, CancelledWhileRunningTheEntryKeepsItsStepWhichEndsTheTurn) {
  auto a = op("a");
  op("b");
  a->on_run = [this] {
    // Cancelling inside run means the machine's first look found nothing, and only its second
    // look, after the entry has finished, sees it.
    source.cancel();
    return StepResult(append_step({text("partial")}));
  };
  auto step = next();
  ASSERT_TRUE(step);
  ASSERT_TRUE(*step);
  EXPECT_EQ((*step)->operation, "a");
  EXPECT_TRUE((*step)->ends_turn);
  // a gets its own finished step in prepare and hands it back, so the partial work is kept and b
  // is not reached.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.run", "a.prepare(step)"}));
}

TEST_F(MachineTest, CancelledWhileRunningADecliningEntryTheRestArePreparedWithoutRunning) {
  auto a = op("a");
  op("b");
  a->on_run = [this] {
    source.cancel();
    return StepResult(std::optional<Step>());
  };
  auto step = next();
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  // a gave no step, so the walk goes on with the token already cancelled: b is offered prepare but
  // is never run.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.run", "a.prepare(none)", "b.prepare(none)"}));
}

TEST_F(MachineTest, CancelledBeforeGatheringInputsAbandonsTheModelCallWithoutPrepare) {
  op("a");
  auto model = llm();
  // By now the machine has found the token uncancelled for this entry, so the cancellation is
  // first noticed at the tool listing.
  model->on_wants = [this] { source.cancel(); };
  auto step = next();
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  EXPECT_FALSE(model->received);
  // No a.pre_steps line means that the listing never started, and no llm.prepare line means that
  // giving up the model call ends the pass at once.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"a.run", "llm.wants"}));
}

TEST_F(MachineTest, CancellationWinsTheRaceAgainstASlowToolListing) {
  auto a = op("a");
  auto model = llm();
  a->on_pre_steps = []() -> async::Task<Result<std::vector<mcp::Tool>>> {
    // Far longer than the 10 seconds allowed below, so a pass that waited for the listing would
    // fail the time check.
    co_await async::sleep_for(30s);
    co_return std::vector<mcp::Tool>{tool("late")};
  };
  std::thread canceller([this] {
    // Leaves the pass time to reach the listing. Should the cancellation come earlier, the entries
    // are only prepared and there is still no step, so the outcome doesn't hang on exact timing.
    std::this_thread::sleep_for(50ms);
    source.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto step = next();
  // Joined before the first ASSERT, which can leave the function early: destroying a thread that
  // is still joinable terminates the program.
  canceller.join();
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(model->received);
}

TEST_F(MachineTest, CommitGivesIdsThenHandsTheStepToTheApplier) {
  Machine machine(registry, source.token());
  auto [tx, rx] = async::make_channel<StreamItem>(kEventChannelCapacity);
  StepContext context(std::move(tx), source.token());
  std::optional<Step> applied;
  // The coroutine reaches applied through the lambda's capture, so the lambda has to outlive the
  // task. It is held in apply, and block_on returns before apply goes away.
  StepApplier apply = [&applied](const Session&, Step step, const StepContext&) -> async::Task<Result<void>> {
    applied = std::move(step);
    co_return Result<void>();
  };
  Step step = append_step({text("a"), std::move(text("b")).with_id("b-id")});
  // A summary inside a compaction needs an id just as an appended message does. With the two
  // appended ones this makes the three messages counted below, in item order.
  step.items.emplace_back(item::Compaction{std::nullopt, {text("summary")}});
  auto ok = runtime.block_on(machine.commit_step(apply, session, std::move(step), context));
  ASSERT_TRUE(ok);
  ASSERT_TRUE(applied);
  auto messages = applied->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(is_v4_uuid(*messages[0]->id));
  EXPECT_EQ(*messages[1]->id, "b-id");
  EXPECT_TRUE(is_v4_uuid(*messages[2]->id));

  // The applier's error has to come back from commit_step unchanged, here for a step without
  // items.
  StepApplier failing = [](const Session&, Step, const StepContext&) -> async::Task<Result<void>> {
    co_return std::unexpected(Error("store is gone"));
  };
  auto failed = runtime.block_on(machine.commit_step(failing, session, Step{}, context));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "store is gone");
}

}  // namespace
}  // namespace tovan::state_machine
