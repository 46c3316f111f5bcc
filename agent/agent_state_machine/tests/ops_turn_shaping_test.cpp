// The shell escape, the turn limit and steering.
#include <tovan/agent_state_machine/ops_bang_shell.hpp>
#include <tovan/agent_state_machine/ops_maxturns.hpp>
#include <tovan/agent_state_machine/ops_steer.hpp>

#include <mutex>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/steering_queues.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using TurnShapingTest = OpsFixture;

// Returns a pointer into m, so m must outlive it. Null means the message does not hold exactly one
// item, or that item is not a tool request.
const conversation::ToolRequest* only_request(const conversation::Message& m) {
  if (m.content.size() != 1) {
    return nullptr;
  }
  return std::get_if<conversation::ToolRequest>(&m.content[0]);
}

TEST_F(TurnShapingTest, BangMessageBecomesAShellCallAndEndsOnceAnswered) {
  auto op = make_bang_shell_operation();
  // The escape sits in the latest user message. Blanks around the bang and the trailing newline
  // are dropped, while those inside the command stay, giving "ls -la /tmp".
  sm::Conversation c{user_text("hello"), assistant_text("hi"), user_text("  !  ls -la /tmp \n")};
  auto started = run(*op, c);
  ASSERT_TRUE(started && *started);
  EXPECT_FALSE((*started)->ends_turn);
  auto e = edits(**started);
  ASSERT_EQ(e.size(), 1u);
  // call refers into e, and request below points into call, so both stay valid while c grows:
  // push_back(call) stores a copy.
  const conversation::Message& call = std::get<sm::edit::Append>(e[0]).message;
  EXPECT_EQ(call.role, conversation::Role::Assistant);
  EXPECT_TRUE(call.metadata.user_visible && call.metadata.agent_visible);
  ASSERT_TRUE(call.id);  // given by the emission
  const auto* request = only_request(call);
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->id.starts_with("bang_shell_")) << request->id;
  // A written-out UUID has 36 characters, 8-4-4-4-12 with hyphens. Its version digit follows 8 + 1
  // + 4 + 1 = 14 characters, hence index 14 after the prefix.
  EXPECT_EQ(request->id.size(), std::string("bang_shell_").size() + 36);
  EXPECT_EQ(request->id[std::string("bang_shell_").size() + 14], '7');  // time-ordered UUID
  ASSERT_TRUE(request->tool_call);
  EXPECT_EQ(request->tool_call->name, "shell");
  EXPECT_EQ(request->tool_call->arguments, (Json{{"command", "ls -la /tmp"}}));
  EXPECT_FALSE(request->tool_meta);
  EXPECT_FALSE(request->metadata);
  auto seen = shown();
  ASSERT_EQ(seen.size(), 1u);
  // The user is shown the same message that the edit appends, generated id included.
  EXPECT_EQ(seen[0], call);

  // Still waiting for the pipeline: nothing to do.
  c.push_back(call);
  auto waiting = run(*op, c);
  // The request is now the last message and has no answer; another step here would issue the
  // command twice.
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(*waiting);

  // The command's output is in: the turn ends without a model call.
  c.push_back(tool_result(request->id, "file-a\nfile-b"));
  auto ended = run(*op, c);
  ASSERT_TRUE(ended && *ended);
  EXPECT_TRUE((*ended)->ends_turn);
  EXPECT_TRUE((*ended)->items.empty());
}

TEST_F(TurnShapingTest, OnlyABangWithACommandIsAShellEscape) {
  auto op = make_bang_shell_operation();
  // These miss the form through a bang with no command, no bang, a bang that is not the first
  // visible character, or nothing but blanks. The trace names the failing text.
  for (const char* text : {"!", "!   ", "ls", "  why! ", "", "  \t"}) {
    SCOPED_TRACE(text);
    auto result = run(*op, {user_text(text)});
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
  }
  // A normal turn that ends with tool results is not this operation's to end.
  auto normal = run(*op, {user_text("list files"), conversation::Message::assistant().with_content(tool_request("t", "shell")),
                          tool_result("t")});
  ASSERT_TRUE(normal);
  EXPECT_FALSE(*normal);
  // Text meant for the model only does not count as what the user typed.
  conversation::Message hidden = user_text("plain");
  conversation::Annotations model_audience;
  model_audience.audience = std::vector{conversation::Role::Assistant};
  // Placed ahead of "plain", so an operation that ignored the audience would see text starting
  // with a bang and turn it into a call.
  hidden.content.insert(hidden.content.begin(), conversation::TextContent{"!rm -rf /", std::nullopt, model_audience});
  auto model_only = run(*op, {hidden});
  ASSERT_TRUE(model_only);
  EXPECT_FALSE(*model_only);

  auto missing = run(*op, {conversation::Message::assistant().with_text("x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
  EXPECT_TRUE(shown().empty());
}

TEST_F(TurnShapingTest, TurnLimitCountsRunsOfAssistantMessages) {
  auto op = make_max_turns_operation(3);
  // Two runs: (assistant, assistant), then assistant after the tool result.
  sm::Conversation c{assistant_text("old"), user_text("go"), assistant_text("a"),
                     conversation::Message::assistant().with_content(tool_request("t", "x")), tool_result("t")};
  // This helper counts over the whole list it is given, so the reply before "go" is included; the
  // operation starts at the latest user prompt and sees one.
  EXPECT_EQ(assistant_reply_count(c), 2u);  // "old", then the pair as one run
  auto one = post_steps(*op, c);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());  // one reply of three
  // "b" follows a tool result, so it opens the second run. The budget text appears at 2 of 3,
  // though it did not at 1 of 3.
  c.push_back(assistant_text("b"));
  auto two = post_steps(*op, c);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, std::vector<std::string>{"<turn-budget>2/3 used</turn-budget>"});
  auto below = run(*op, c);
  ASSERT_TRUE(below);
  EXPECT_FALSE(*below);

  // The tool result separates "b" from "c". Without it they would form one run and the count would
  // stay at 2, under the limit.
  c.push_back(tool_result("t2"));
  c.push_back(assistant_text("c"));
  auto stop = run(*op, c);
  ASSERT_TRUE(stop && *stop);
  EXPECT_TRUE((*stop)->ends_turn);
  auto e = edits(**stop);
  ASSERT_EQ(e.size(), 1u);
  const conversation::Message& question = std::get<sm::edit::Append>(e[0]).message;
  EXPECT_EQ(question.role, conversation::Role::Assistant);
  EXPECT_EQ(question.as_concat_text(),
            "I've reached the maximum number of actions I can do without user input. Would you like me to continue?");
  ASSERT_EQ(shown().size(), 1u);

  // A new prompt starts the count again.
  c.push_back(question);
  // The earlier runs are still in c, but none follows this prompt, so the count is back to zero.
  c.push_back(user_text("yes, continue"));
  auto fresh = run(*op, c);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(*fresh);
}

TEST_F(TurnShapingTest, ZeroTurnsStopsAtOnceAndNeverShowsABudget) {
  // Zero replies already reach a limit of zero, so run() ends the turn before the assistant has
  // said anything.
  auto op = make_max_turns_operation(0);
  sm::Conversation c{user_text("go")};
  auto budget = post_steps(*op, c);
  ASSERT_TRUE(budget);
  EXPECT_TRUE(budget->empty());
  auto stop = run(*op, c);
  ASSERT_TRUE(stop && *stop);
  EXPECT_TRUE((*stop)->ends_turn);

  auto missing = post_steps(*op, {assistant_text("x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
}

// Notes emitted events and refuses blocking ones. run_blocking records nothing, so finding the
// prompts in the list shows that steering went through emit.
class RecordingHooks : public agent::AgentHooks {
public:
  bool has_hooks(agent::HookEvent) const override { return true; }
  async::Task<void> emit(agent::HookContext context) override {
    // Guards the push alone, with no co_await under the lock. An entry reads
    // event:session:message, with "-" for an absent message.
    std::lock_guard lock(mutex);
    prompts.push_back(std::string(hook_event_name(context.event)) + ":" + context.session_id + ":" +
                      context.message.value_or("-"));
    co_return;
  }
  async::Task<std::optional<agent::HookDenial>> run_blocking(agent::HookContext) override {
    co_return agent::HookDenial{"no", "hook"};  // a refusal must not stop steering
  }
  std::mutex mutex;
  std::vector<std::string> prompts;
};

TEST_F(TurnShapingTest, SteeringWaitsForToolResultsThenInsertsEveryQueuedMessage) {
  auto queue = std::make_shared<agent::SteeringQueue>();
  auto hooks = std::make_shared<RecordingHooks>();
  auto op = make_steer_operation(queue, hooks);
  runtime.block_on(queue->push(user_text("also check the tests")));
  runtime.block_on(queue->push(user_text("and the docs")));

  // Call "t" has no answer yet; a user message inserted here would come between the request and
  // its result.
  sm::Conversation c{user_text("fix it"), conversation::Message::assistant().with_content(tool_request("t", "x"))};
  auto mid_call = run(*op, c);
  ASSERT_TRUE(mid_call);
  EXPECT_FALSE(*mid_call);
  EXPECT_TRUE(runtime.block_on(queue->has_messages()));

  c.push_back(tool_result("t"));
  // One step drains the whole queue, oldest first, and leaves the turn open.
  auto steered = run(*op, c);
  ASSERT_TRUE(steered && *steered);
  EXPECT_FALSE((*steered)->ends_turn);
  auto e = edits(**steered);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(std::get<sm::edit::Append>(e[0]).message.as_concat_text(), "also check the tests");
  EXPECT_EQ(std::get<sm::edit::Append>(e[1]).message.as_concat_text(), "and the docs");
  EXPECT_TRUE(std::get<sm::edit::Append>(e[0]).message.id);
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_FALSE(runtime.block_on(queue->has_messages()));
  EXPECT_EQ(hooks->prompts, (std::vector<std::string>{"UserPromptSubmit:session-1:also check the tests",
                                                      "UserPromptSubmit:session-1:and the docs"}));

  // Empty queue: nothing to do, even at a steering point.
  auto empty = run(*op, c);
  // The edits were not applied to c, which still ends with the tool result, so the empty queue
  // alone explains the missing step.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
}

TEST_F(TurnShapingTest, SteeringGoesInAfterAFinalAnswerButNotAfterAnError) {
  auto queue = std::make_shared<agent::SteeringQueue>();
  // Hooks are optional: with a null pointer the operation still steers.
  auto op = make_steer_operation(queue, nullptr);
  // This one message has to stay queued through both refusals below, since the last case needs it.
  runtime.block_on(queue->push(user_text("one more thing")));
  auto failed = run(*op, {user_text("go"), conversation::Message::assistant().with_content(conversation::ErrorContent{
                                               conversation::ErrorContentKind::Other, "boom"})});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);
  auto fresh_prompt = run(*op, {user_text("go")});
  // A prompt still waiting for its first reply is not a steering point either.
  ASSERT_TRUE(fresh_prompt);
  EXPECT_FALSE(*fresh_prompt);

  auto answered = run(*op, {user_text("go"), assistant_text("done")});
  ASSERT_TRUE(answered && *answered);
  ASSERT_EQ(edits(**answered).size(), 1u);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
