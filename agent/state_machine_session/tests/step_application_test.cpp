/*
 * Checks what applying a step leaves behind in three places: the message metadata, the session and
 * ledger rows, and the events sent to the reply. Each test builds a list of step items, applies it
 * through the fixture and then compares the database and the channel. Tables are read with plain
 * SQL where the loaded session would not show the stored form. Reading events also empties the
 * channel, so a test with several steps drains it in between to see each step's own events.
 */
#include "tovan/state_machine_session/step_application.hpp"

#include <gtest/gtest.h>

#include <tovan/conversation/json.hpp>

#include "step_fixture.hpp"

namespace tovan::state_machine::testing {
namespace {

using Json = conv::Json;

StepItem append(Message m) { return item::Conversation{edit::Append{std::move(m)}}; }

// Leaves cost, timing and total unset, so a cost found later comes from the price table unless the
// test sets one.
ModelCallUsage call(std::string model, std::optional<std::int32_t> in, std::optional<std::int32_t> out,
                    std::optional<std::int32_t> cache_read = std::nullopt) {
  ModelCallUsage u;
  u.model = std::move(model);
  u.usage.input_tokens = in;
  u.usage.output_tokens = out;
  u.usage.cache_read_input_tokens = cache_read;
  return u;
}

class ApplyStepTest : public StepTest {
public:
  // Loads the session anew for each step, so a second apply works on what the first one stored. It
  // blocks until the step is done, and the tables can be queried straight away.
  Result<void> apply(std::vector<StepItem> items) {
    Step step;
    step.items = std::move(items);
    const auto session = load();
    return runtime.block_on(state_machine_session::apply_step(*manager, session, std::move(step), context()));
  }

  // Reads the raw JSON column rather than the parsed metadata, which lets tests see whether a key
  // is present at all. The index is the message's place in the loaded conversation and must be
  // within it.
  Json stored_metadata(std::size_t index) {
    auto session = load();
    EXPECT_LT(index, session.conversation->size());
    return Json::parse(query(fmt::format("SELECT metadata_json FROM messages WHERE message_id = '{}'",
                                         *(*session.conversation)[index].id)));
  }

  // Limited to the current session, so tests that switch session_id see only the rows of the case
  // at hand.
  std::string ledger(const std::string& columns) {
    return query("SELECT " + columns + " FROM usage_ledger WHERE session_id = '" + session_id + "' ORDER BY id");
  }
  std::string session_column(const std::string& column) {
    return query("SELECT " + column + " FROM sessions WHERE id = '" + session_id + "'");
  }
};

TEST_F(ApplyStepTest, EstimatedUsageIsStoredOnTheMessageInTheLedgerAndInTheEvents) {
  set_provider("p");
  // At the fixture's prices 1000 input tokens cost 0.003 and 200 output tokens 0.003, together
  // 0.006. The 400 cached tokens do not change the figure; the provider file gives no price for
  // them.
  ModelCallUsage u = call("m", 1000, 200, 400);
  // The first number is the time to the first token, the second the whole elapsed time, as the
  // checks on the stored keys show.
  u.timing = provider::UsageTiming{120, 900};
  ASSERT_TRUE(apply({append(assistant("answer")), item::Usage{u}}));

  const Json usage = stored_metadata(0)["usage"];
  EXPECT_NEAR(usage["cost"].get<double>(), 0.006, 1e-12);
  EXPECT_EQ(usage["costSource"], "estimated");
  EXPECT_EQ(usage["inputTokens"], 1000);
  EXPECT_EQ(usage["cacheReadTokens"], 400);
  EXPECT_EQ(usage["elapsedMs"], 900);
  EXPECT_EQ(usage["timeToFirstTokenMs"], 120);
  // The flag is left out of the message JSON when false, whereas the ledger column holds an
  // explicit 0.
  EXPECT_FALSE(usage.contains("isCompaction"));

  EXPECT_EQ(query("SELECT count(*) FROM usage_ledger"), "1");
  EXPECT_NEAR(std::stod(ledger("cost")), 0.006, 1e-12);
  EXPECT_EQ(ledger("cost_source"), "estimated");
  EXPECT_EQ(ledger("model"), "m");
  EXPECT_EQ(ledger("is_compaction"), "0");
  // Current and accumulated counts agree because this is the session's first call.
  EXPECT_EQ(session_column("input_tokens"), "1000");
  EXPECT_EQ(session_column("accumulated_input_tokens"), "1000");

  auto sent = events();
  // Order matters here: the metrics tied to the message come first, then the report of the call
  // itself.
  ASSERT_EQ(sent.size(), 2u);
  const auto* metrics = std::get_if<reply_stream::SessionMetrics>(&sent[0]);
  ASSERT_NE(metrics, nullptr);
  EXPECT_EQ(metrics->message_id, load().conversation->at(0).id);
  EXPECT_EQ(metrics->session_id, session_id);
  EXPECT_EQ(metrics->usage.cost_source, conv::CostSource::Estimated);
  const auto* reported = std::get_if<reply_stream::ModelCallUsageEvent>(&sent[1]);
  ASSERT_NE(reported, nullptr);
  EXPECT_NEAR(reported->usage.cost.value_or(0), 0.006, 1e-12);
  EXPECT_EQ(reported->usage.cost_source, provider::UsageCostSource::Estimated);
}

TEST_F(ApplyStepTest, CostIsTheProvidersOwnOrAnEstimateOrNone) {
  struct Case {
    const char* name;
    std::optional<std::string> provider;
    std::string model;
    std::optional<double> reported;
    std::string cost;
    std::string source;
  };
  // In the first case the price table would give 100 * 0.000003 + 10 * 0.000015 = 0.00045, yet the
  // reported 0.5 is kept. Model "half" has an input price only, and the result is no cost at all
  // rather than a partial one.
  const std::vector<Case> cases{
      {"provider's own figure wins", "p", "m", 0.5, "0.5", "provider_reported"},
      {"no provider name", std::nullopt, "m", std::nullopt, "NULL", "NULL"},
      {"unknown model", "p", "nope", std::nullopt, "NULL", "NULL"},
      {"no output price", "p", "half", std::nullopt, "NULL", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session per case keeps the answer at index 0 and a single ledger row to compare.
    session_id = make_session().id;
    set_provider(c.provider);
    ModelCallUsage u = call(c.model, 100, 10);
    u.cost = c.reported;
    ASSERT_TRUE(apply({append(assistant("a")), item::Usage{u}}));
    EXPECT_EQ(query("SELECT count(*) FROM usage_ledger WHERE session_id = '" + session_id + "'"), "1");
    EXPECT_EQ(ledger("cost"), c.cost);
    EXPECT_EQ(ledger("cost_source"), c.source);
    const Json usage = stored_metadata(0)["usage"];
    EXPECT_EQ(usage["inputTokens"], 100);
    // The reported flag can stand for "has a cost" because no case in this table ends in an
    // estimate.
    EXPECT_EQ(usage.contains("cost"), c.reported.has_value());
    EXPECT_EQ(usage.contains("costSource"), c.reported.has_value());
    (void)events();
  }
}

TEST_F(ApplyStepTest, UsageGoesToTheLastAssistantAnswerWithoutErrors) {
  // Carries ordinary text as well as the error, so it is the error content that rules it out, not
  // a lack of text.
  Message failed = assistant("oops").with_content(conv::ErrorContent{conv::ErrorContentKind::Other, "bad"});
  // The later usage item wins; the answer after the first usage still gets it; the
  // failed answer and the user message are passed over.
  ASSERT_TRUE(apply({item::Usage{call("first", 1, 1)}, append(assistant("answer")), append(failed),
                     append(user("note")), item::Usage{call("second", 2, 2)}}));
  auto session = load();
  ASSERT_EQ(session.conversation->size(), 3u);
  EXPECT_EQ(stored_metadata(0)["usage"]["inputTokens"], 2);
  EXPECT_FALSE(stored_metadata(1).contains("usage"));
  EXPECT_FALSE(stored_metadata(2).contains("usage"));
  // Both calls reach the ledger, although just the later one is written to the message.
  EXPECT_EQ(query("SELECT group_concat(model) FROM usage_ledger"), "first,second");

  (void)events();
  // This step appends no assistant answer. The call still gets its ledger row and its own event,
  // but there is no message to attach usage to, so no metrics event is sent. Index 3 is the new
  // user message, after the three stored before.
  ASSERT_TRUE(apply({append(user("just a user message")), item::Usage{call("third", 3, 3)}}));
  EXPECT_EQ(query("SELECT count(*) FROM usage_ledger"), "3");
  EXPECT_FALSE(stored_metadata(3).contains("usage"));
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<reply_stream::ModelCallUsageEvent>(sent[0]));
}

TEST_F(ApplyStepTest, UsageOfAnAnswerWithNothingForTheUserIsNotAnnounced) {
  // An audience of only the assistant leaves nothing to show the user. Usage is stored on the
  // message all the same; what is dropped is the metrics event that would point to it.
  Message hidden = Message::assistant().with_content(conv::TextContent{
      "for the model", std::nullopt, conv::Annotations{.audience = std::vector{conv::Role::Assistant}}});
  ASSERT_TRUE(apply({append(hidden), item::Usage{call("m", 1, 1)}}));
  EXPECT_TRUE(stored_metadata(0).contains("usage"));
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<reply_stream::ModelCallUsageEvent>(sent[0]));
}

TEST_F(ApplyStepTest, VisibilityChangeTouchesOnlyTheTwoFlags) {
  Message m = assistant("a");
  // Usage, operations and steer are filled in so that a change that rebuilt the metadata from the
  // two flags alone would lose them and fail the comparison below.
  m.metadata.usage = conv::MessageUsage{.input_tokens = 5};
  m.metadata.operations.emplace();
  (*m.metadata.operations)["retry"] = Json{{"attempts", 2}};
  m.metadata.steer = true;
  add(std::move(m).with_id("kept"));
  const Json before = stored_metadata(0);

  ASSERT_TRUE(apply({item::Conversation{edit::SetVisibility{"kept", true, false}}}));
  Json after = stored_metadata(0);
  EXPECT_EQ(after["userVisible"], true);
  EXPECT_EQ(after["agentVisible"], false);
  // Puts the one changed flag back, after which the whole JSON must equal the earlier one.
  // userVisible needs no such step because it is set to the value it already had.
  after["agentVisible"] = before["agentVisible"];
  EXPECT_EQ(after, before);
  EXPECT_TRUE(events().empty());

  // Metadata that cannot be read is left alone rather than rewritten from defaults.
  exec("UPDATE messages SET metadata_json = 'not json' WHERE message_id = 'kept'");
  ASSERT_FALSE(apply({item::Conversation{edit::SetVisibility{"kept", false, false}}}));
  EXPECT_EQ(query("SELECT metadata_json FROM messages WHERE message_id = 'kept'"), "not json");
}

TEST_F(ApplyStepTest, AFailingItemStopsTheStepKeepsWhatWasStoredAndSendsNothing) {
  conv::ActionRequired ask{conv::ToolConfirmation{"t1", "shell", Json::object(), std::nullopt}};
  // A step without items is valid and succeeds.
  ASSERT_TRUE(apply({}));
  // The third item names a message id that does not exist and fails. The two before it stay
  // stored, the two after it are not reached. The confirmation request would be shown to the user
  // in a successful step, so the empty channel proves that events wait until all items have been
  // applied.
  auto failed = apply({append(user("one")), append(Message::assistant().with_content(ask)),
                       item::Conversation{edit::SetVisibility{"not-stored", false, false}}, append(user("four")),
                       item::Usage{call("m", 1, 1)}});
  ASSERT_FALSE(failed);
  auto session = load();
  ASSERT_EQ(session.conversation->size(), 2u);
  EXPECT_EQ(session.conversation->at(0).as_concat_text(), "one");
  EXPECT_EQ(query("SELECT count(*) FROM usage_ledger"), "0");
  EXPECT_TRUE(events().empty());
}

TEST_F(ApplyStepTest, AFailingUsageRecordKeepsTheAnswerBeforeItAndNoneOfItself) {
  // The ledger row is the last of the record's statements: the session's token columns
  // were already changed when it fails.
  exec("CREATE TRIGGER ledger_full BEFORE INSERT ON usage_ledger BEGIN SELECT RAISE(ABORT, 'ledger full'); END");
  // The answer is stored on its own before the usage record is tried, so it survives; "after"
  // comes behind the failing item and is not stored.
  auto failed = apply({append(assistant("answer")), item::Usage{call("m", 5, 2)}, append(user("after"))});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("ledger full"), std::string::npos) << failed.error().message();
  auto session = load();
  ASSERT_EQ(session.conversation->size(), 1u);
  EXPECT_EQ(session.conversation->at(0).as_concat_text(), "answer");
  // NULL rather than 5 shows that the token columns are undone together with the failed ledger
  // insert.
  EXPECT_EQ(session_column("input_tokens") + "/" + session_column("accumulated_input_tokens"), "NULL/NULL");
  EXPECT_TRUE(events().empty());
}

TEST_F(ApplyStepTest, ReplacingTheConversationRecountsItsTokens) {
  add(user("old"));
  // The 9s are stale counts that the replacement has to clear; 77 is a running sum that it must
  // leave alone.
  exec("UPDATE sessions SET output_tokens = 9, cache_read_tokens = 9, cache_write_tokens = 9, "
       "accumulated_input_tokens = 77 WHERE id = '" + session_id + "'");
  Message hidden = user("hidden from the model with a much longer text than the other one");
  hidden.metadata.agent_visible = false;
  ASSERT_TRUE(apply({item::Conversation{edit::Replace{{user("new text"), hidden}}}}));
  auto session = load();
  ASSERT_EQ(session.conversation->size(), 2u);
  EXPECT_TRUE(session.conversation->at(0).id);
  const std::string counted = session_column("total_tokens");
  EXPECT_GT(std::stoi(counted), 0);
  // Input and total carry the same number, since a recount yields a single figure for the whole
  // conversation.
  EXPECT_EQ(session_column("input_tokens"), counted);
  for (const char* cleared : {"output_tokens", "cache_read_tokens", "cache_write_tokens"}) {
    EXPECT_EQ(session_column(cleared), "NULL") << cleared;
  }
  EXPECT_EQ(session_column("accumulated_input_tokens"), "77");
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<reply_stream::HistoryReplaced>(sent[0]));
  // Comparing against the loaded conversation covers the ids too: the event carries the messages
  // as stored, not as handed in.
  EXPECT_EQ(std::get<reply_stream::HistoryReplaced>(sent[0]).messages, *session.conversation);

  // An empty conversation counts as a known 0, not as NULL.
  ASSERT_TRUE(apply({item::Conversation{edit::Replace{{}}}}));
  EXPECT_EQ(session_column("total_tokens"), "0");
  EXPECT_EQ(session_column("input_tokens"), "0");
  EXPECT_EQ(session_column("output_tokens"), "NULL");

  // Counts given with the replacement are stored as they are, the whole group at once.
  exec("UPDATE sessions SET cache_read_tokens = 9 WHERE id = '" + session_id + "'");
  // Zeros tell given counts from a recount, because "kept" would count to more than zero. The
  // cache count is not given, so the 9 set above becomes NULL instead of lingering.
  tovan::conversation::Usage given;
  given.input_tokens = 0;
  given.output_tokens = 0;
  given.total_tokens = 0;
  ASSERT_TRUE(apply({item::Conversation{edit::Replace{{user("kept")}, given}}}));
  EXPECT_EQ(session_column("output_tokens"), "0");
  EXPECT_EQ(session_column("total_tokens"), "0");
  EXPECT_EQ(session_column("cache_read_tokens"), "NULL");
  EXPECT_EQ(session_column("accumulated_input_tokens"), "77");
}

TEST_F(ApplyStepTest, CompactionRecordsItsCallOnlyWhenItHasOne) {
  add(user("long history"));
  // Without a model call there is nothing for the ledger, but the history is still replaced and
  // recounted.
  ASSERT_TRUE(apply({item::Compaction{std::nullopt, {user("summary")}}}));
  EXPECT_EQ(query("SELECT count(*) FROM usage_ledger"), "0");
  EXPECT_EQ(load().conversation->at(0).as_concat_text(), "summary");
  EXPECT_NE(session_column("total_tokens"), "NULL");
  ASSERT_EQ(events().size(), 1u);

  set_provider("p");
  // The call is priced like any other: 1000 input and 100 output tokens come to 0.003 + 0.0015 =
  // 0.0045, marked as an estimate.
  ASSERT_TRUE(apply({item::Compaction{call("m", 1000, 100), {user("shorter")}}}));
  EXPECT_EQ(ledger("is_compaction"), "1");
  EXPECT_EQ(ledger("cost_source"), "estimated");
  EXPECT_FALSE(stored_metadata(0).contains("usage"));
  // The recount after the replacement overrides the call's counts as current usage.
  EXPECT_EQ(session_column("output_tokens"), "NULL");
  // The accumulated count keeps the call's 100 output tokens, so the cost of compacting stays in
  // the running sum after the recount.
  EXPECT_EQ(session_column("accumulated_output_tokens"), "100");
  // Only the replaced history is announced; a compaction's call sends no usage event of its own.
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<reply_stream::HistoryReplaced>(sent[0]));
}

TEST_F(ApplyStepTest, SessionFieldsAndToolRequestMarksAreStored) {
  conv::CallToolRequestParams params;
  params.name = "shell";
  add(Message::assistant().with_content(conv::tool_request_content("call-1", params)).with_id("asks"));
  const Json recipe = {{"title", "Release"}, {"instructions", "ship it"}};
  const Json data = {{"ext", {{"k", 1}}}};
  // The tool request is found by its call id, "call-1", and not by the id of the message that
  // holds it.
  ASSERT_TRUE(apply({item::SetRecipe{recipe}, item::SetExtensionData{data},
                     item::Conversation{edit::SetToolRequestMetadata{"call-1", {{"tovan.executable", false}}}}}));
  auto session = load();
  EXPECT_EQ(session.recipe, recipe);
  EXPECT_EQ(session.extension_data, data);
  const auto& request = std::get<conv::ToolRequest>(session.conversation->at(0).content.at(0));
  ASSERT_TRUE(request.tool_meta);
  EXPECT_EQ((*request.tool_meta)["tovan.executable"], false);
  EXPECT_TRUE(events().empty());

  // An empty recipe item removes the stored recipe; it does not mean "leave unchanged".
  ASSERT_TRUE(apply({item::SetRecipe{std::nullopt}}));
  EXPECT_FALSE(load().recipe);
}

TEST_F(ApplyStepTest, OnlyConfirmationRequestsAreShownFromAppendedMessages) {
  conv::ActionRequired ask{conv::ToolConfirmation{"t1", "shell", Json::object(), "Run it?"}};
  Message confirmation = Message::assistant().with_content(ask);
  // Hidden from the model but still shown to the user, so the event does not depend on agent
  // visibility.
  confirmation.metadata.agent_visible = false;
  ASSERT_TRUE(apply({append(assistant("plain")), append(confirmation)}));
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  const Message* shown = reply_stream::message_of(sent[0]);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->content, confirmation.content);
  // The message was built without an id. The event must carry the one it has in the store, or the
  // receiver could not match the two.
  EXPECT_EQ(shown->id, load().conversation->at(1).id);
}

}  // namespace
}  // namespace tovan::state_machine::testing
