/*
 * Tests the operation that shortens what the model sees of a long conversation, either
 * automatically or through the /clear and /compact commands. A test sets the session's token
 * count, queues the provider's replies, builds the operation with make() and drives it through
 * run, command or post_steps. It then compares the returned step, the messages shown to the user
 * and the number of provider requests. Replies have to be queued before the call that consumes
 * them. The expectations also rely on shown() and take_spans() handing over just what arrived
 * since their last call.
 */
#include <tovan/agent_state_machine/ops_compaction.hpp>

#include <algorithm>
#include <cstdlib>

#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using provider_testing::ScriptedProvider;

// A summariser reply in the shape the tests feed back: an analysis block first, then the summary
// as JSON inside a fenced code block.
const std::string kSummary = "<analysis>a</analysis>\n```json\n{\"user_intent\": [\"ship\"], \"current_work\": \"x\"}\n```";

// Builds the assistant message that records a context-length failure. A visible one stands for a
// failure still to be handled, a hidden one for a failure that an earlier attempt in the turn
// already dealt with.
conversation::Message context_too_long(bool agent_visible = true) {
  conversation::Message m = conversation::Message::assistant().with_content(
      conversation::ErrorContent{conversation::ErrorContentKind::ContextLengthExceeded, "too long"});
  m.metadata.agent_visible = agent_visible;
  return m;
}

// Flattens messages to their text and notification strings in order, so a whole list can be
// compared at once. Other content, such as ErrorContent, is skipped, which is why the failure test
// below reads its error item directly.
std::vector<std::string> texts_of(const std::vector<conversation::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    for (const auto& c : m.content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&c)) {
        out.push_back(t->text);
      } else if (const auto* n = std::get_if<conversation::SystemNotificationContent>(&c)) {
        out.push_back(n->msg);
      }
    }
  }
  return out;
}

class CompactionTest : public OpsFixture {
protected:
  // The folder member is initialised before this body runs, so its path already exists when the
  // variable is set.
  CompactionTest() {
    // The summariser reads the user's prompt templates from the configuration folder.
    ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  }

  // The defaults put the size limit at threshold × 128000 tokens. The member named provider does
  // not get in the way of provider::ModelConfig, because a name before :: is looked up among
  // namespaces, types and templates only.
  sm::OperationPtr make(double threshold, std::uint64_t limit = 128000, bool off = false) {
    return make_compaction_operation(provider::ModelConfig::for_model("m"), provider, limit, threshold, off);
  }

  // Queues one successful summary. The 900 input tokens are the figure that the first test finds
  // again in the trace span and in the compaction's usage.
  void push_summary() {
    provider->push_message(conversation::Message::assistant().with_text(kSummary), provider_testing::usage_of("m", 900, 40));
  }

  // Ends with a user message, the state in which the size test applies. Tests append to it to move
  // the turn further along.
  sm::Conversation prompt_conversation() {
    return {user_text("first", "u1"), assistant_text("answer"), user_text("next question", "u2")};
  }

  os::TempFolder folder = os::TempFolder::create().value();
  // Shared with each operation that make() builds, so request_count() adds up the requests of all
  // operations in one test.
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

TEST_F(CompactionTest, NewPromptAboveTheThresholdIsCompacted) {
  auto op = make(0.8);
  session.usage.total_tokens = 102400;  // exactly 0.8 of the limit: not above it
  // Results have two layers: the outer one tells success from error, the inner one is empty when
  // the operation has nothing to do. Here the call succeeds without producing a step.
  auto at_limit = run(*op, prompt_conversation());
  ASSERT_TRUE(at_limit);
  EXPECT_FALSE(*at_limit);
  EXPECT_EQ(provider->request_count(), 0u);

  // One token more than 0.8 × 128000 = 102400, so the comparison is strict and this count is the
  // first to trigger compaction.
  session.usage.total_tokens = 102401;
  push_summary();
  (void)tovan::log_capture::LogCapture::get().take_spans();
  auto result = run(*op, prompt_conversation());
  // The spans were drained just before the run, so a chat span found here belongs to the summary
  // request.
  auto spans = tovan::log_capture::LogCapture::get().take_spans();
  auto chat = std::ranges::find_if(spans, [](const auto& s) { return s.name == "chat"; });
  ASSERT_NE(chat, spans.end());
  EXPECT_EQ(chat->field("gen_ai.usage.input_tokens"), "900");
  EXPECT_FALSE(chat->field("error.type"));
  ASSERT_TRUE(result && *result) << (result ? "no step" : result.error().message());
  // Automatic compaction leaves the turn open, so that the model can still answer the prompt that
  // set it off.
  EXPECT_FALSE((*result)->ends_turn);
  ASSERT_EQ((*result)->items.size(), 1u);
  const auto& compaction = std::get<sm::item::Compaction>((*result)->items[0]);
  ASSERT_TRUE(compaction.usage);
  EXPECT_EQ(compaction.usage->usage.input_tokens, 900);
  // The old messages stay, hidden from the model; the summary follows.
  ASSERT_GT(compaction.messages.size(), 3u);
  EXPECT_FALSE(compaction.messages[0].metadata.agent_visible);
  EXPECT_EQ(texts_of(shown()), (std::vector<std::string>{
                                   "Exceeded auto-compact threshold of 80%. Performing auto-compaction...",
                                   "tovan is compacting the conversation...", "Compaction complete"}));
}

// 127000 tokens is well past the limit of 102400 throughout, so it is the last message of the
// conversation that decides here. With a tool request or a tool result at the end, the turn is
// already under way and is left alone.
TEST_F(CompactionTest, SizeAloneCompactsOnlyRightAfterANewPrompt) {
  auto op = make(0.8);
  session.usage.total_tokens = 127000;
  auto c = prompt_conversation();
  c.push_back(conversation::Message::assistant().with_content(tool_request("t", "x")));
  auto after_reply = run(*op, c);
  ASSERT_TRUE(after_reply);
  EXPECT_FALSE(*after_reply);
  c.push_back(tool_result("t"));
  auto after_result = run(*op, c);
  ASSERT_TRUE(after_result);
  EXPECT_FALSE(*after_result);
  // Another kind of error is no reason to compact either.
  auto credits = prompt_conversation();
  credits.push_back(conversation::Message::assistant().with_content(
      conversation::ErrorContent{conversation::ErrorContentKind::CreditsExhausted, "pay"}));
  auto no_credits = run(*op, credits);
  ASSERT_TRUE(no_credits);
  EXPECT_FALSE(*no_credits);

  // Thresholds outside (0, 1) switch the size test off; switched-off compaction does nothing.
  for (double threshold : {0.0, 1.0, 1.5, -0.2, std::nan("")}) {
    // NaN fails each ordered comparison, so a range check written as "below 0 or above 1" would
    // let it through. The list pins that it counts as outside the range.
    auto off = run(*make(threshold), prompt_conversation());
    ASSERT_TRUE(off);
    EXPECT_FALSE(*off) << threshold;
  }
  auto disabled = run(*make(0.8, 128000, true), prompt_conversation());
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(*disabled);
  // Covers all the runs above, since they share one provider: none of them asked for a summary.
  EXPECT_EQ(provider->request_count(), 0u);
  EXPECT_TRUE(shown().empty());

  // A conversation without a user message has nothing that started the turn. That is reported as
  // an error, not as an empty step.
  auto missing = run(*op, {assistant_text("x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
}

// A turn compacts by size once: the conversation it left, its kept question alone still
// past the threshold, goes to the model instead of to another summary.
TEST_F(CompactionTest, SizeCompactsOncePerTurn) {
  auto op = make(0.8);
  session.usage.total_tokens = 127000;
  push_summary();
  auto first = run(*op, prompt_conversation());
  ASSERT_TRUE(first && *first) << (first ? "no step" : first.error().message());
  const auto& compaction = std::get<sm::item::Compaction>((*first)->items[0]);
  // Feeds the compacted messages back in while the token count still stands at 127000. Size alone
  // would trigger again, so the operation has to recognise from the messages that this turn was
  // already compacted.
  auto again = run(*op, compaction.messages);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(provider->request_count(), 1u);
  // The next prompt is a turn of its own.
  auto next = compaction.messages;
  next.push_back(assistant_text("answer two"));
  next.push_back(user_text("third question", "u3"));
  // A second reply is needed because the new prompt is expected to cause a second summary request.
  push_summary();
  auto later = run(*op, next);
  ASSERT_TRUE(later);
  EXPECT_TRUE(*later);
}

TEST_F(CompactionTest, ContextLengthFailureCompactsUntilThreeHiddenFailures) {
  // 0.57 × 100 is 56.99… in floating point: the notice truncates it.
  auto op = make(0.57);
  // Ten tokens is far below 0.57 × 128000 = 72960, so size cannot be what triggers compaction in
  // this test.
  session.usage.total_tokens = 10;
  auto c = prompt_conversation();
  // One hidden and one visible failure in the same turn: the hidden count is 1, still under the
  // limit of three, so another attempt is made.
  c.push_back(context_too_long(false));
  c.push_back(context_too_long());
  push_summary();
  auto recovered = run(*op, c);
  ASSERT_TRUE(recovered && *recovered);
  // The compacted list is longer than the input because the old messages are kept and the summary
  // is added to them.
  EXPECT_EQ(std::get<sm::item::Compaction>((*recovered)->items[0]).messages.size() > c.size(), true);
  // The failed reply is hidden from the model before summarising, so it is not summarised.
  auto sent = provider->requests();
  ASSERT_EQ(sent.size(), 1u);
  // The system prompt and the messages are joined before searching, so the check holds wherever
  // the request carries the conversation. Finding "next question" proves that the search looks in
  // the right place, which gives the absence of "too long" its meaning.
  std::string request_text = sent[0].system;
  for (const auto& m : sent[0].messages) {
    request_text += m.as_concat_text();
  }
  EXPECT_NE(request_text.find("next question"), std::string::npos) << request_text;
  EXPECT_EQ(request_text.find("too long"), std::string::npos) << request_text;
  auto notices = texts_of(shown());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0], "Exceeded auto-compact threshold of 56%. Performing auto-compaction...");

  // Threshold 0 turns off the size test only; the notice still shows the configured share.
  auto zero = make(0.0);
  // The conversation is the same as before, so its visible failure has to trigger compaction even
  // though the size test is off.
  push_summary();
  auto with_zero = run(*zero, c);
  ASSERT_TRUE(with_zero && *with_zero);
  EXPECT_EQ(texts_of(shown())[0], "Exceeded auto-compact threshold of 0%. Performing auto-compaction...");

  // Three hidden failures in this turn: give up.
  auto exhausted = prompt_conversation();
  exhausted.push_back(context_too_long(false));
  exhausted.push_back(context_too_long(false));
  exhausted.push_back(context_too_long(false));
  auto gave_up = run(*op, exhausted);
  ASSERT_TRUE(gave_up);
  EXPECT_FALSE(*gave_up);
  // Hidden failures of an earlier turn do not count.
  sm::Conversation earlier{user_text("old"), context_too_long(false), context_too_long(false),
                           context_too_long(false), user_text("new"), context_too_long()};
  push_summary();
  auto fresh = run(*op, earlier);
  ASSERT_TRUE(fresh && *fresh);
}

TEST_F(CompactionTest, FailedAutomaticCompactionEndsTheTurnAndStoresNothing) {
  auto op = make(0.5);
  // Above 0.5 × 128000 = 64000, so the size test triggers and the queued error meets the summary
  // request.
  session.usage.total_tokens = 100000;
  provider->push_error(provider::ProviderError::server_error("overloaded"));
  (void)tovan::log_capture::LogCapture::get().take_spans();
  auto result = run(*op, prompt_conversation());
  auto spans = tovan::log_capture::LogCapture::get().take_spans();
  auto chat = std::ranges::find_if(spans, [](const auto& s) { return s.name == "chat"; });
  ASSERT_NE(chat, spans.end());
  EXPECT_EQ(chat->field("tovan.chat.purpose"), "compaction");
  EXPECT_EQ(chat->field("error.type"), "compaction_error");
  EXPECT_EQ(chat->field("session.id"), "session-1");
  // A failed automatic compaction is still a successful result: a step that ends the turn and
  // carries no items. The /compact command differs, as it returns the error itself.
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->ends_turn);
  EXPECT_TRUE((*result)->items.empty());
  auto seen = shown();
  // Two notices come first, then the failure. A different number would make the fixed index 2 used
  // below point at the wrong message.
  ASSERT_EQ(seen.size(), 3u);
  // The turn ends without an answer: the failure is an error item the user reads and the
  // model is never sent.
  ASSERT_EQ(seen[2].content.size(), 1u);
  const auto* failure = std::get_if<conversation::ErrorContent>(&seen[2].content[0]);
  ASSERT_NE(failure, nullptr);
  const std::string& reply = failure->message;
  EXPECT_TRUE(reply.starts_with("Ran into this error trying to compact: ")) << reply;
  EXPECT_TRUE(reply.ends_with(".\n\nPlease try again or create a new session")) << reply;
  EXPECT_TRUE(!seen[2].metadata.agent_visible && seen[2].metadata.user_visible);
  EXPECT_FALSE(seen[0].metadata.agent_visible);
}

// The budget is threshold × limit, here 0.8 × 100000 = 80000, and the reminder starts at half of
// it. At 40000 tokens 80000 - 40000 leaves 40k; at 85000 the remainder goes negative and is
// printed as -5k. A count of 0 gives no reminder.
TEST_F(CompactionTest, BudgetReminderOnceHalfTheBudgetIsUsed) {
  auto op = make(0.8, 100000);
  struct Case {
    std::int32_t tokens;
    std::vector<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{{39999, {}},
                                         {40000, {"<compaction>~40k tokens remaining</compaction>"}},
                                         {85000, {"<compaction>~-5k tokens remaining</compaction>"}},
                                         {0, {}}}) {
    session.usage.total_tokens = c.tokens;
    auto texts = post_steps(*op, prompt_conversation());
    ASSERT_TRUE(texts);
    EXPECT_EQ(*texts, c.expected) << c.tokens;
  }
  session.usage.total_tokens = 90000;
  // With 90000 tokens used, the settings are what keep these three quiet: a threshold that
  // switches the size test off, a limit of zero, and compaction disabled.
  for (auto& quiet : {make(1.0, 100000), make(0.8, 0), make(0.8, 100000, true)}) {
    auto texts = post_steps(*quiet, prompt_conversation());
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->empty());
  }
  // Without a recorded count the conversation is counted.
  session.usage.total_tokens.reset();
  // A limit of 20 gives a budget of 16 tokens and a reminder from 8 on, small enough for three
  // short messages to reach.
  auto counted = post_steps(*make(0.8, 20), prompt_conversation());
  ASSERT_TRUE(counted);
  ASSERT_EQ(counted->size(), 1u);
}

TEST_F(CompactionTest, ClearLeavesOnlyTheCommandAndItsReply) {
  auto op = make(0.8);
  auto c = prompt_conversation();
  c.push_back(user_text("/clear", "cmd"));
  auto result = command(*op, "clear", c);
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->ends_turn);
  auto e = edits(**result);
  ASSERT_EQ(e.size(), 3u);
  // The empty Replace has to come first. Placed after the appends, it would wipe out the command
  // and the reply as well.
  EXPECT_TRUE(std::get<sm::edit::Replace>(e[0]).messages.empty());
  const conversation::Message& kept = std::get<sm::edit::Append>(e[1]).message;
  EXPECT_EQ(kept.id, "cmd");
  EXPECT_EQ(kept.as_concat_text(), "/clear");
  const conversation::Message& reply = std::get<sm::edit::Append>(e[2]).message;
  EXPECT_EQ(reply.as_concat_text(), "Conversation cleared");
  EXPECT_EQ(reply.role, conversation::Role::Assistant);
  for (const conversation::Message* m : {&kept, &reply}) {
    EXPECT_TRUE(m->metadata.user_visible);
    EXPECT_FALSE(m->metadata.agent_visible);
  }
  // The reply has an id before it is shown, so the shown and the stored copy can be matched as one
  // message.
  ASSERT_TRUE(reply.id);
  auto seen = shown();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].id, reply.id);
  EXPECT_EQ(provider->request_count(), 0u);

  // Names are compared exactly.
  for (const char* other : {"Clear", "COMPACT", "clear ", "compacts", "status"}) {
    // An empty result means that the word is not handled here. It is not an error, even for near
    // misses such as a trailing space.
    auto none = command(*op, other, c);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << other;
  }
}

TEST_F(CompactionTest, CompactCommandSummarisesOrReportsTheFailure) {
  auto op = make(0.8, 128000, true);  // commands work with automatic compaction off
  auto c = prompt_conversation();
  c.push_back(user_text("/compact", "cmd"));
  push_summary();
  auto done = command(*op, "compact", c);
  ASSERT_TRUE(done && *done);
  EXPECT_TRUE((*done)->ends_turn);
  // The order matters when the step is applied: the compaction brings the new message list, then
  // the reply is appended to it.
  ASSERT_EQ((*done)->items.size(), 2u);
  EXPECT_FALSE(std::get<sm::item::Compaction>((*done)->items[0]).messages.empty());
  const auto& reply = std::get<sm::edit::Append>(std::get<sm::item::Conversation>((*done)->items[1]).edit).message;
  EXPECT_EQ(reply.as_concat_text(), "Compaction complete");
  EXPECT_FALSE(reply.metadata.agent_visible);
  auto seen = shown();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, "cmd");  // the command, shown again, hidden from the model
  EXPECT_FALSE(seen[0].metadata.agent_visible);

  // The provider refuses the summary request itself, before any stream: the command fails
  // with that error and leaves the conversation as it was, unshown and unstored.
  provider->push_refusal(provider::ProviderError::server_error("overloaded"));
  auto failed = command(*op, "compact", c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), provider::ProviderError::server_error("overloaded").display());
  EXPECT_TRUE(shown().empty());

  // Summarised first, then the missing command message is found: nothing to store.
  push_summary();
  // Earlier commands in this test already made requests, so the check counts from here. One more
  // request shows that the summary was made before the error was found.
  const std::size_t before = provider->request_count();
  auto no_kickoff = command(*op, "compact", {assistant_text("x")});
  ASSERT_FALSE(no_kickoff);
  EXPECT_EQ(no_kickoff.error().message(), "state machine conversation has no kickoff message");
  EXPECT_EQ(provider->request_count(), before + 1);
}

// A provider that keeps the conversation itself refuses both commands before anything is
// shown, stored or summarised.
TEST_F(CompactionTest, AProviderKeepingItsOwnConversationRefusesClearAndCompact) {
  // This flag is what marks the provider as keeping its own conversation, and both commands are
  // expected to look at it first.
  provider->set_skip_stream_retry(true);
  auto op = make(0.8, 128000, true);
  auto c = prompt_conversation();
  c.push_back(user_text("/clear", "cmd"));
  // The loop variable is a std::string so that "/" + word below concatenates text; with a plain
  // const char* it would not compile.
  for (const std::string word : {"clear", "compact"}) {
    auto refused = command(*op, word, c);
    ASSERT_FALSE(refused) << word;
    EXPECT_EQ(refused.error().message(),
              "/" + word + " is not available for provider 'scripted' because it manages its own conversation context");
  }
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(provider->request_count(), 0u);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
