/*
 * Checks the operation that swaps old tool request/response pairs for summaries written by the
 * model. Each test builds a conversation, queues replies on a scripted provider, runs the
 * operation, and reads the returned step back as hidden message ids and summary texts. Replies
 * have to be queued before the run that uses them. Runs within a test share the provider and the
 * captured log, so a later request count is compared with an earlier reading.
 */
#include <tovan/agent_state_machine/ops_tool_pair_compaction.hpp>

#include <algorithm>
#include <set>

#include <tovan/log_capture/log_capture.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using provider_testing::ScriptedProvider;

conversation::Message with_id(conversation::Message m, std::string id) {
  m.id = std::move(id);
  return m;
}

// n calls, each an assistant request message and a user response message.
void add_pairs(sm::Conversation& c, int n, const std::string& prefix = "c") {
  // Ids derive from the call id: prefix "c" and i = 0 give request message "a-c0" and response
  // message "u-c0". The response text names its call too, so a test can tell which pair a summary
  // request carried.
  for (int i = 0; i < n; ++i) {
    std::string id = prefix + std::to_string(i);
    c.push_back(with_id(conversation::Message::assistant().with_content(tool_request(id, "dev__read")), "a-" + id));
    c.push_back(with_id(tool_result(id, "contents of " + id), "u-" + id));
  }
}

struct Summarised {
  std::vector<std::string> hidden;     // message ids taken from the model
  std::vector<std::string> summaries;  // the appended summaries' texts
};

// Splits a step into its two kinds of edit, keeping their order. Originals must stay visible to
// the user but leave the model's view, while summaries are for the model alone. std::get throws on
// another kind of item or edit, so an unexpected one fails the test.
Summarised read_step(const sm::Step& step) {
  Summarised out;
  for (const auto& item : step.items) {
    const auto& edit = std::get<sm::item::Conversation>(item).edit;
    if (const auto* v = std::get_if<sm::edit::SetVisibility>(&edit)) {
      EXPECT_TRUE(v->user_visible);
      EXPECT_FALSE(v->agent_visible);
      out.hidden.push_back(v->id);
    } else {
      const conversation::Message& m = std::get<sm::edit::Append>(edit).message;
      EXPECT_FALSE(m.metadata.user_visible);
      EXPECT_TRUE(m.metadata.agent_visible);
      out.summaries.push_back(m.as_concat_text());
    }
  }
  return out;
}

std::vector<std::string> warnings(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& l) {
    return !l.starts_with("WARN tovan::agents::state_machine::ops_tool_pair_compaction ");
  });
  return lines;
}

class ToolPairCompactionTest : public OpsFixture {
protected:
  // Discards lines captured before the test, which would otherwise be counted among its warnings.
  ToolPairCompactionTest() { (void)tovan::log_capture::LogCapture::get().take(); }

  sm::OperationPtr make(std::size_t cutoff, bool enabled = true) {
    return make_tool_pair_compaction_operation(provider::ModelConfig::for_model("m"), provider, cutoff, enabled);
  }
  void push_summaries(int n) {
    for (int i = 0; i < n; ++i) {
      provider->push_text("summary " + std::to_string(i));
    }
  }

  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

TEST_F(ToolPairCompactionTest, TheTenOldestPairsAreSummarisedOnceTheBacklogPassesCutoffPlusTen) {
  auto op = make(15);
  sm::Conversation c{user_text("start", "k0")};
  add_pairs(c, 25);
  c.push_back(user_text("now", "k1"));
  add_pairs(c, 3, "t");  // the current turn's calls never count toward the backlog
  // run() has three outcomes: an error, success with an empty optional for "nothing to do", or
  // success with a step. With cutoff 15 the mark is 25, and 25 old pairs do not pass it.
  auto below = run(*op, c);
  ASSERT_TRUE(below);
  EXPECT_FALSE(*below);
  EXPECT_EQ(provider->request_count(), 0u);

  sm::Conversation more{user_text("start", "k0")};
  // One pair more: 26 > 25, so a batch of ten is due, c0 to c9.
  add_pairs(more, 26);
  more.push_back(user_text("now", "k1"));
  push_summaries(10);
  auto result = run(*op, more);
  ASSERT_TRUE(result && *result);
  EXPECT_FALSE((*result)->ends_turn);
  auto step = read_step(**result);
  ASSERT_EQ(step.summaries.size(), 10u);
  EXPECT_EQ(step.summaries.front(), "summary 0");
  ASSERT_EQ(step.hidden.size(), 20u);
  // Two ids per pair, request first, so pair i sits at 2i and 2i + 1; index 19 is the response of
  // c9.
  EXPECT_EQ(step.hidden[0], "a-c0");
  EXPECT_EQ(step.hidden[1], "u-c0");
  EXPECT_EQ(step.hidden[19], "u-c9");
  // Each summary request carries only its own pair.
  auto sent = provider->requests();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_NE(sent[0].messages.at(0).as_concat_text().find("contents of c0"), std::string::npos);
  EXPECT_EQ(sent[0].messages.at(0).as_concat_text().find("contents of c1"), std::string::npos);
  // It shows the user nothing.
  EXPECT_TRUE(shown().empty());

  // Switched off: never a step.
  auto off = run(*make(15, false), more);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);

  auto missing = run(*op, {assistant_text("x")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");
}

TEST_F(ToolPairCompactionTest, PairsSharingMessagesAreSummarisedOnceOrSkipped) {
  // Cutoff 0 puts the mark at ten, so each conversation below holds eleven calls before its last
  // user message.
  auto op = make(0);
  // Parallel calls answered together: summarised as one, the sibling silently skipped.
  sm::Conversation together{user_text("start", "k0")};
  together.push_back(with_id(
      conversation::Message::assistant().with_content(tool_request("A", "dev__read")).with_content(tool_request("B", "dev__read")),
      "a-AB"));
  together.push_back(with_id(tool_result("A").with_content(std::get<conversation::ToolResponse>(
                                 tool_result("B").content[0])),
                             "u-AB"));
  add_pairs(together, 9);
  together.push_back(user_text("now", "k1"));
  push_summaries(9);
  auto result = run(*op, together);
  ASSERT_TRUE(result && *result);
  auto step = read_step(**result);
  EXPECT_EQ(step.summaries.size(), 9u);  // A, then c0..c7; B adds nothing
  ASSERT_GE(step.hidden.size(), 2u);
  EXPECT_EQ(step.hidden[0], "a-AB");
  EXPECT_EQ(step.hidden[1], "u-AB");
  // A set drops repeats, so equal sizes mean no message is hidden twice, as a-AB would be if B
  // were handled on its own.
  EXPECT_EQ(std::set<std::string>(step.hidden.begin(), step.hidden.end()).size(), step.hidden.size());
  EXPECT_TRUE(warnings(tovan::log_capture::LogCapture::get().take()).empty());

  // Answered in separate messages: neither pair stands alone.
  sm::Conversation apart{user_text("start", "k0")};
  apart.push_back(with_id(
      conversation::Message::assistant().with_content(tool_request("A", "dev__read")).with_content(tool_request("B", "dev__read")),
      "a-AB"));
  apart.push_back(with_id(tool_result("A"), "u-A"));
  apart.push_back(with_id(tool_result("B"), "u-B"));
  // A request never answered, and a request answered in its own message.
  apart.push_back(with_id(conversation::Message::assistant().with_content(tool_request("lonely", "dev__read")), "a-lonely"));
  conversation::Message self = conversation::Message::assistant().with_content(tool_request("self", "dev__read"));
  // Request and response share the message a-self, so this pair has one message instead of two.
  self.content.push_back(tool_result("self").content[0]);
  apart.push_back(with_id(std::move(self), "a-self"));
  add_pairs(apart, 7);
  apart.push_back(user_text("now", "k1"));
  push_summaries(6);
  // The first run already used nine requests; a difference of six shows that the four skipped
  // calls cost none.
  const std::size_t before = provider->request_count();
  auto skipped = run(*op, apart);
  ASSERT_TRUE(skipped && *skipped);
  // The ten oldest calls are A, B, lonely, self and c0 to c5. Skipped calls use up places in the
  // batch, and c6 does not move up to fill them.
  EXPECT_EQ(read_step(**skipped).summaries.size(), 6u);  // c0..c5
  EXPECT_EQ(provider->request_count(), before + 6);
  auto warned = warnings(tovan::log_capture::LogCapture::get().take());
  auto has = [&](const std::string& text) {
    return std::ranges::any_of(warned, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("Tool pair for 'A' has siblings answered elsewhere; skipping")) << warned.size();
  EXPECT_TRUE(has("Tool pair for 'B' has siblings answered elsewhere; skipping"));
  EXPECT_TRUE(has("Expected a tool request/response pair for 'lonely', found 1 messages"));
  EXPECT_TRUE(has("Expected a tool request/response pair for 'self', found 1 messages"));
}

TEST_F(ToolPairCompactionTest, AFailedSummaryOnlySkipsItsOwnPair) {
  auto op = make(0);
  sm::Conversation c{user_text("start", "k0")};
  add_pairs(c, 11);
  c.push_back(user_text("now", "k1"));
  provider->push_text("first");
  provider->push_text("second");
  // Ten replies for ten pairs: two texts, this error for c2, then seven more texts.
  provider->push_error(provider::ProviderError::server_error("overloaded"));
  push_summaries(7);
  (void)tovan::log_capture::LogCapture::get().take_spans();
  auto result = run(*op, c);
  auto spans = tovan::log_capture::LogCapture::get().take_spans();
  // A failed request still leaves a chat span, so ten remain for nine summaries, and spans[2]
  // belongs to c2.
  std::erase_if(spans, [](const auto& s) { return s.name != "chat"; });
  ASSERT_EQ(spans.size(), 10u);
  EXPECT_EQ(spans[0].field("tovan.chat.purpose"), "tool_pair_compaction");
  EXPECT_FALSE(spans[0].field("error.type"));
  EXPECT_EQ(spans[2].field("error.type"), "tool_pair_compaction_error");
  ASSERT_TRUE(result && *result);
  auto step = read_step(**result);
  ASSERT_EQ(step.summaries.size(), 9u);
  EXPECT_EQ(step.summaries[0], "first");
  EXPECT_EQ(step.summaries[1], "second");
  // The failed pair stays in the model's view; hiding it without a summary would lose its content.
  EXPECT_EQ(std::ranges::count(step.hidden, "a-c2"), 0);
  EXPECT_EQ(std::ranges::count(step.hidden, "a-c3"), 1);
  auto warned = warnings(tovan::log_capture::LogCapture::get().take());
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("Failed to summarize tool pair: "), std::string::npos) << warned[0];

  // With the batch summarised and applied, the next call finds the backlog gone.
  sm::Conversation applied = c;
  for (auto& m : applied) {
    // Ids are optional, so presence is tested before the dereference. Hiding the nine summarised
    // pairs leaves 11 - 9 = 2 in the backlog.
    if (m.id && std::ranges::count(step.hidden, *m.id) > 0) {
      m.metadata.agent_visible = false;
    }
  }
  auto next = run(*op, applied);
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next) << "two pairs (c2 and c10) remain, below the mark";
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
