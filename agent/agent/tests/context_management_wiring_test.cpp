/*
 * Checks how an agent keeps a conversation within the model's context: by compacting it after an
 * overflow or past a threshold, and by replacing old tool call pairs with summaries. Most tests
 * fill a session store, script the provider's answers in the order they will be asked for, run one
 * reply, and then compare three views: what the user was shown, what the provider was sent, and
 * what the store holds. Replaced messages stay in the store and change only their visibility: the
 * originals remain for the user, the summaries are for the model. The last two tests call the
 * summary step and the cutoff computation directly, without a reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/tool_pair_summaries.hpp>
#include <tovan/provider/message_stream.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using conversation::Json;
using provider::ProviderError;

// Matched as a prefix of the system prompt, the one thing by which SummarisingProvider tells a
// summary request from a turn.
constexpr std::string_view kPairPrompt = "Your task is to summarize a tool call & response pair";

// Summary requests get "summary: <the transcript's first line>" at once; every other
// request takes the next scripted answer. The pass runs beside the turn, so the two must
// not share one script.
class SummarisingProvider : public ScriptedProvider {
public:
  // Atomic because summary requests run beside the turn and the test reads the count from outside.
  std::atomic<int> summaries{0};
  provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override {
    // Summary requests end in this branch and do not reach the base class, so they use up no
    // scripted answer. The text is the word summary and the running count, such as "summary 1";
    // the store test finds the summaries by that prefix.
    if (system.starts_with(kPairPrompt)) {
      ++summaries;
      std::vector<std::expected<provider::StreamItem, ProviderError>> items;
      items.push_back(provider_testing::text_item("summary " + std::to_string(summaries.load())));
      co_return provider::stream_of(std::move(items));
    }
    co_return co_await ScriptedProvider::stream(config, std::move(system), std::move(messages), std::move(tools));
  }
};

// The assistant half of a tool pair. The call id ties it to its response; the message id is
// separate and is what the tests look up in the store.
conversation::Message request_message(std::string call_id, std::string message_id) {
  conversation::CallToolRequestParams call;
  call.name = "dev__echo";
  call.arguments = Json{{"text", call_id}};
  conversation::Message m = conversation::Message::assistant().with_content(conversation::tool_request_content(call_id, call));
  m.id = std::move(message_id);
  return m;
}

// The answering half, a user message as tool results are. It has to carry the same call id as its
// request to form a pair.
conversation::Message response_message(std::string call_id, std::string message_id) {
  conversation::CallToolResult result;
  result.content = {conversation::TextContent{.text = "echo: " + call_id, .meta = {}, .annotations = {}}};
  conversation::Message m = conversation::Message::user().with_content(conversation::tool_response_content(call_id, result));
  m.id = std::move(message_id);
  return m;
}

class ContextManagementWiring : public AgentFixture {
protected:
  // ASSERT_TRUE returns from this helper alone, so a failed add marks the test as failed but does
  // not stop it.
  void add(const std::string& id, conversation::Message m) { ASSERT_TRUE(runtime.block_on(sessions->add_message(id, std::move(m)))); }
  // Returns a reference into the given vector, so the caller has to keep that vector alive and
  // unchanged while using it.
  const conversation::Message& find(const std::vector<conversation::Message>& messages, const std::string& id) {
    auto it = std::find_if(messages.begin(), messages.end(), [&](const conversation::Message& m) { return m.id == id; });
    EXPECT_NE(it, messages.end()) << id;
    return *it;
  }
};

TEST_F(ContextManagementWiring, OverflowIsCompactedByTheSummariserAndASecondOverflowGivesUp) {
  auto agent = make_agent();
  auto id = new_session();
  // Refused at the request, as an HTTP provider refuses a prompt too long for the model.
  provider->push_refusal(ProviderError::context_length_exceeded("too long"));
  // The turn and the summariser draw from one script here, so the order counts: the refusal goes
  // to the first request, this summary to the second, "continuing" to the retried turn.
  provider->push_message(conversation::Message::assistant().with_text("summary of earlier work"));
  provider->push_text("continuing");

  auto run = reply(agent, {.id = id}, "long task");
  ASSERT_FALSE(run.error) << run.error->message();
  // The summary text is not among the shown texts: the user learns that compaction happened, not
  // what it wrote.
  EXPECT_THAT(shown_texts(run), ElementsAre("Context limit reached. Compacting to continue conversation...",
                                            "tovan is compacting the conversation...", "continuing"));
  EXPECT_TRUE(std::any_of(run.events.begin(), run.events.end(),
                          [](const reply_stream::AgentEvent& e) { return std::holds_alternative<reply_stream::HistoryReplaced>(e); }));

  auto requests = provider->requests();
  // Three requests: the refused turn, the summariser, and the turn tried again.
  ASSERT_EQ(requests.size(), 3u);
  // The summariser was asked with the conversation, the next turn saw its summary and
  // the user's request again, not the original messages.
  EXPECT_THAT(requests[1].system, HasSubstr("long task"));
  std::vector<std::string> after;
  for (const auto& m : requests[2].messages) {
    after.push_back(m.as_concat_text());
  }
  // A fatal check, since the lines below index the first three entries.
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(after[0], "summary of earlier work");
  EXPECT_THAT(after[1], HasSubstr("Your context was compacted."));
  // A prefix match leaves room for text that follows the user's words in the request.
  EXPECT_THAT(after[2], ::testing::StartsWith("long task"));

  // The store keeps the old messages, hidden from the model, then the summary.
  auto messages = stored(id);
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0].as_concat_text(), "long task");
  // Visibility is swapped rather than anything deleted: the original is kept for the user and
  // withheld from the model, the summary the other way round.
  EXPECT_FALSE(messages[0].metadata.agent_visible);
  EXPECT_TRUE(messages[0].metadata.user_visible);
  auto summary = std::find_if(messages.begin(), messages.end(),
                              [](const conversation::Message& m) { return m.as_concat_text() == "summary of earlier work"; });
  // Stops here when nothing was found, because the iterator is dereferenced next.
  ASSERT_NE(summary, messages.end());
  EXPECT_TRUE(summary->metadata.agent_visible);
  EXPECT_FALSE(summary->metadata.user_visible);

  // The second half overflows, compacts, and overflows again. The reply then ends with a shown
  // message and without an error, so a caller that looks at run.error alone does not notice it.
  provider->push_error(ProviderError::context_length_exceeded("too long"));
  provider->push_message(conversation::Message::assistant().with_text("short summary"));
  provider->push_refusal(ProviderError::context_length_exceeded("still too long"));
  auto again = reply(agent, {.id = new_session()}, "huge");
  ASSERT_FALSE(again.error) << again.error->message();
  EXPECT_EQ(shown_texts(again).back(),
            "Unable to continue: Context limit still exceeded after compaction. Try using a shorter message, a model "
            "with a larger context window, or start a new session.");
  // An empty script shows that the overflow, the summary and the second refusal were each used.
  EXPECT_EQ(provider->answers_left(), 0u);
}

TEST_F(ContextManagementWiring, AConversationPastTheThresholdIsCompactedBeforeTheReply) {
  // With a limit of 200 tokens the 80% threshold lies at 160, and the message of 2000 characters
  // below is there to exceed it.
  provider = std::make_shared<ScriptedProvider>("scripted", 200);
  auto agent = make_agent();
  auto id = new_session();
  add(id, conversation::Message::user().with_text(std::string(2000, 'x')));
  add(id, conversation::Message::assistant().with_text("noted"));
  // The summariser read the whole conversation: what it used is not the context now.
  provider->push_message(conversation::Message::assistant().with_text("summary before the reply"),
                         provider_testing::usage_of("scripted-model", 5000, 100));
  provider->push_text("answer");

  auto run = reply(agent, {.id = id}, "next");
  ASSERT_FALSE(run.error) << run.error->message();
  auto shown = shown_texts(run);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], "Exceeded auto-compact threshold of 80%. Performing auto-compaction...");
  EXPECT_EQ(shown[1], "tovan is compacting the conversation...");
  EXPECT_EQ(shown[2], "Compaction complete");
  EXPECT_EQ(shown[3], "answer");
  auto requests = provider->requests();
  // Two requests, the summariser and the reply: unlike after an overflow, no turn was sent and
  // refused first.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].messages.front().as_concat_text(), "summary before the reply");
  for (const auto& m : requests[1].messages) {
    EXPECT_NE(m.as_concat_text(), std::string(2000, 'x')) << "the summarised text no longer reaches the model";
  }
  // The session's context is the compacted conversation's size; the ledger keeps what the
  // summariser used.
  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  ASSERT_TRUE(session.usage.total_tokens);
  EXPECT_GT(*session.usage.total_tokens, 0);
  EXPECT_LT(*session.usage.total_tokens, 200);
  // The compacted conversation is what the next request will send, so its size is recorded as
  // input and as total, with no output.
  EXPECT_EQ(session.usage.input_tokens, session.usage.total_tokens);
  EXPECT_FALSE(session.usage.output_tokens);
  // 5000 input and 100 output tokens of the summariser add up to 5100, although the session's
  // current context is below 200.
  EXPECT_EQ(session.accumulated_usage.total_tokens, 5100);
}

TEST_F(ContextManagementWiring, TheThresholdWeighsTheVisibleConversationAloneBeforeTheReply) {
  // A conversation at about half of the limit, beside a system prompt and a hidden message
  // larger than the whole limit: neither is part of what the threshold weighs.
  provider = std::make_shared<ScriptedProvider>("scripted", 1000);
  auto agent = make_agent();
  std::string words;
  // Each repetition has 5 characters, so the 1500 taken below are 300 words, while three times the
  // 400 words make 1200. At about one token a word that puts the visible text well under the
  // threshold of 800 and the other two above the limit of 1000.
  for (int i = 0; i < 400; ++i) words += " word";
  agent->extend_system_prompt("long", words + words + words);
  auto id = new_session();
  add(id, conversation::Message::user().with_text(words.substr(0, 1500)));
  conversation::Message hidden = conversation::Message::user().with_text(words + words + words);
  // Has to be set before the message is stored, as the flag is what keeps it out of the weighing.
  hidden.metadata.agent_visible = false;
  add(id, std::move(hidden));
  add(id, conversation::Message::assistant().with_text("noted"));
  provider->push_text("answer");

  auto run = reply(agent, {.id = id}, "next");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(shown_texts(run), ElementsAre("answer"));
  // A single request means that no summariser was asked.
  EXPECT_EQ(provider->requests().size(), 1u);
}

TEST_F(ContextManagementWiring, AProviderDrivingItsOwnAgentIsNotCompactedBeforeTheReply) {
  // Such a provider keeps the conversation in its own process: a summary here would only
  // cost a request and lose the stored history for nothing.
  provider = std::make_shared<ScriptedProvider>("scripted", 200);
  // The limit and the messages are those of the threshold test above, which does compact; this
  // flag is the difference that prevents it.
  provider->set_skip_stream_retry(true);
  auto agent = make_agent();
  auto id = new_session();
  add(id, conversation::Message::user().with_text(std::string(2000, 'x')));
  add(id, conversation::Message::assistant().with_text("noted"));
  // One answer is enough for the turn. A compaction request would take it first and leave the
  // reply without one.
  provider->push_text("answer");

  auto run = reply(agent, {.id = id}, "next");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(shown_texts(run), ElementsAre("answer"));
  EXPECT_EQ(provider->requests().size(), 1u);
}

TEST_F(ContextManagementWiring, OldToolPairsAreReplacedBySummariesInTheStore) {
  auto summarising = std::make_shared<SummarisingProvider>();
  // The fixture's pointer makes the agent use this provider; the typed one is kept to read the
  // summary count.
  provider = summarising;
  // Sets the variable for this scope and removes it in the destructor, so that it is gone for
  // later tests in the process even when an ASSERT leaves the test early. It comes before
  // make_agent() so that the agent cannot read the environment too soon.
  struct Cutoff {
    Cutoff() { ::setenv("TOVAN_TOOL_CALL_CUTOFF", "0", 1); }
    ~Cutoff() { ::unsetenv("TOVAN_TOOL_CALL_CUTOFF"); }
  } cutoff;
  auto agent = make_agent();
  auto id = new_session();
  // Eleven earlier calls: with cutoff 0 the oldest ten are due.
  for (int i = 0; i < 11; ++i) {
    add(id, request_message("call_" + std::to_string(i), "req_" + std::to_string(i)));
    add(id, response_message("call_" + std::to_string(i), "res_" + std::to_string(i)));
  }
  summarising->push_text("done");
  auto run = reply(agent, {.id = id}, "continue");
  ASSERT_FALSE(run.error) << run.error->message();
  // Read right after the reply has ended, so the summaries have to be finished by then and not
  // some time later.
  EXPECT_EQ(summarising->summaries.load(), 10);

  // The turn itself still saw every pair.
  EXPECT_EQ(tool_response_texts(summarising->requests().at(0).messages).size(), 11u);

  auto messages = stored(id);
  // Calls 0 to 9 lose both halves to the model; call 10, the newest, keeps both, as checked after
  // the loop. Hiding one half would leave the model a request without a response or the reverse.
  for (int i = 0; i < 10; ++i) {
    for (const auto* prefix : {"req_", "res_"}) {
      const conversation::Message& m = find(messages, prefix + std::to_string(i));
      EXPECT_FALSE(m.metadata.agent_visible) << prefix << i;
      EXPECT_TRUE(m.metadata.user_visible) << prefix << i;
    }
  }
  EXPECT_TRUE(find(messages, "req_10").metadata.agent_visible);
  EXPECT_TRUE(find(messages, "res_10").metadata.agent_visible);
  std::vector<std::string> summaries;
  for (const auto& m : messages) {
    if (m.as_concat_text().starts_with("summary ")) {
      EXPECT_TRUE(m.metadata.agent_visible);
      EXPECT_FALSE(m.metadata.user_visible);
      summaries.push_back(m.as_concat_text());
    }
  }
  EXPECT_EQ(summaries.size(), 10u);
}

// Each call id stands for one shape: both halves in one message, messages without ids, three
// messages for one call, a proper pair, and a pair whose second half is not in the store. Only the
// proper pair gets its summary.
TEST_F(ContextManagementWiring, SummariesApplyOnlyToCallsInExactlyTwoStoredMessages) {
  auto id = new_session();
  conversation::CallToolRequestParams call;
  call.name = "dev__echo";
  conversation::CallToolResult result;
  conversation::Message both = conversation::Message::assistant()
                     .with_content(conversation::tool_request_content("one_msg", call))
                     .with_content(conversation::tool_response_content("one_msg", result));
  both.id = "both";
  conversation::Message no_id_request = request_message("no_ids", "x");
  no_id_request.id.reset();
  conversation::Message no_id_response = response_message("no_ids", "y");
  no_id_response.id.reset();
  std::vector<conversation::Message> conversation{request_message("good", "g1"), response_message("good", "g2"), both,
                                    no_id_request, no_id_response,
                                    request_message("three", "t1"), response_message("three", "t2"),
                                    response_message("three", "t3"),
                                    request_message("late", "l1"), response_message("late", "l2")};
  for (const auto& m : conversation) {
    // Messages without an id are left out of the store as well; the id is tested first because the
    // comparison dereferences it.
    if (m.id && *m.id != "l2") {
      add(id, m);  // "l2" is missing from the store
    }
  }
  std::vector<std::pair<conversation::Message, std::string>> summaries;
  // The order matters: the three unsuitable calls come first to show that they are skipped without
  // ending the step, and "late" comes last because its failure does end it.
  for (const auto* call_id : {"one_msg", "no_ids", "three", "good", "late"}) {
    conversation::Message s = conversation::Message::user().with_text(std::string("summary of ") + call_id);
    s.metadata.user_visible = false;
    summaries.emplace_back(std::move(s).ensure_id(), call_id);
  }
  // The conversation passed in still contains l2, so the pair looks complete until the store is
  // asked to update it.
  auto applied = runtime.block_on(apply_tool_pair_summaries(*sessions, id, conversation, std::move(summaries)));
  ASSERT_FALSE(applied) << "a stored partner that is gone ends the step with the store's error";

  auto messages = stored(id);
  for (const auto* kept : {"both", "t1", "t2", "t3"}) {
    EXPECT_TRUE(find(messages, kept).metadata.agent_visible) << kept;
  }
  EXPECT_FALSE(find(messages, "g1").metadata.agent_visible);
  EXPECT_FALSE(find(messages, "g2").metadata.agent_visible);
  std::vector<std::string> stored_summaries;
  for (const auto& m : messages) {
    if (m.as_concat_text().starts_with("summary of ")) {
      stored_summaries.push_back(m.as_concat_text());
    }
  }
  EXPECT_THAT(stored_summaries, ElementsAre("summary of good")) << "the pair before the failure stays applied";
  // The updates are not undone together: l1 is already hidden when l2 fails, and no summary of
  // "late" is stored.
  EXPECT_FALSE(find(messages, "l1").metadata.agent_visible) << "the first partner was updated before the failure";
}

TEST(ToolCallCutoff, ComputedFromTheContextLimitWithinBounds) {
  struct Case {
    std::uint64_t limit;
    double threshold;
    std::uint64_t cutoff;
  };
  // The rows fit limit times threshold times 3 / 20,000, rounded down and held between 10 and 500.
  // 128,000 at 0.8 gives 102,400 and so 15.36, which becomes 15; 8,192 gives less than 1 and is
  // raised to 10; 4,000,000 at 1.0 gives 600 and is cut to 500. Thresholds of 0, below 0 or above
  // 1 count as 0.8, hence 24 for 200,000, while 1.0 itself is valid and gives 30.
  for (const auto& c : std::vector<Case>{{128'000, 0.8, 15},
                                         {200'000, 0.8, 24},
                                         {1'000'000, 0.8, 120},
                                         {8'192, 0.8, 10},
                                         {4'000'000, 1.0, 500},
                                         {200'000, 1.5, 24},
                                         {200'000, 0.0, 24},
                                         {200'000, -0.2, 24},
                                         {200'000, 1.0, 30}}) {
    EXPECT_EQ(computed_tool_call_cutoff(c.limit, c.threshold), c.cutoff) << c.limit << " " << c.threshold;
  }
}

}  // namespace
}  // namespace tovan::agent::testing
