/*
 * Runs compact_messages against a scripted provider and checks the conversation list that comes
 * back, along with the template loading, token counting and threshold text around it. The fixture
 * feeds the calls: a test queues a reply or a refusal, compact() blocks until the coroutine ends,
 * and the recorded requests show what the model was sent. The resulting list has a fixed order:
 * the old messages, then the summary, then a continuation note, then in automatic runs the kept
 * request and the newest turn context where there are any. Replies must be queued before compact()
 * is called.
 */
#include "tovan/context_mgmt/compaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "tovan/async/runtime.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider_testing/scripted_provider.hpp"
#include "tovan/session/prompt_template.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::context_mgmt {
namespace {

using conversation::Json;
using provider_testing::ScriptedProvider;

// Pairs with response() through the id: the tool-work case below uses "c1" for both halves, so the
// two messages form one complete call.
conversation::MessageContent request(std::string id) {
  conversation::CallToolRequestParams call;
  call.name = "dev__shell";
  call.arguments = Json{{"cmd", "make"}};
  return conversation::tool_request_content(std::move(id), call);
}

conversation::MessageContent response(std::string id, std::string text) {
  conversation::CallToolResult result;
  result.content = {conversation::TextContent{.text = std::move(text), .meta = {}, .annotations = {}}};
  return conversation::tool_response_content(std::move(id), result);
}

// Pins the time and the id, so that a test's input has a known order and known ids.
Message at(Message m, std::int64_t created, std::string id) {
  m.created = created;
  m.id = std::move(id);
  return m;
}

// The metadata flag, not the text, marks the message as turn context. The id is derived from the
// time (created 2 gives "ctx-2"), so two of these in one conversation need different times to have
// different ids.
Message turn_context(std::string text, std::int64_t created) {
  Message m = Message::user().with_text(std::move(text));
  m.metadata.turn_context = true;
  m.created = created;
  m.id = "ctx-" + std::to_string(created);
  return m;
}

class Compaction : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs for each request the provider receives and notes which session is current at that
    // moment, which is how a test can tell that the call was made under the right session.
    provider->set_request_hook([this] { session_ids.push_back(session_context::current_session_id()); });
  }
  // The fixture's temporary folder is passed as the template folder. It starts empty, so the
  // built-in templates apply until a test writes a file into it.
  Result<CompactionResult> compact(std::vector<Message> messages, bool manual) {
    return rt.block_on(compact_messages(provider, "sess-1", provider::ModelConfig::for_model("m"), std::move(messages),
                                        manual, folder.path()));
  }

  async::Runtime rt{{.worker_threads = 2}};
  os::TempFolder folder = os::TempFolder::create().value();
  std::vector<std::optional<std::string>> session_ids;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
};

// The analysis block is expected to vanish from the summary, and the fenced JSON to be rendered as
// headed sections: an array becomes a bullet list, a string plain text.
const std::string kStructuredReply =
    "<analysis>notes</analysis>\n```json\n{\"user_intent\": [\"ship the build\"], \"current_work\": \"make\"}\n```";

TEST_F(Compaction, ManualCompactionHidesEverythingAndAddsTheSummaryAndNote) {
  provider::ProviderUsage usage;
  usage.usage = conversation::Usage{100, 20, 120, {}, {}};
  provider->push_message(Message::assistant().with_text(kStructuredReply), usage);
  std::vector<Message> old{at(Message::user().with_text("build it"), 10, "u1"),
                           at(Message::assistant().with_text("ok"), 11, "a1")};
  auto out = compact(old, true);
  ASSERT_TRUE(out) << out.error().message();
  // Two old messages, the summary and the note. A manual run keeps no copy of the last request,
  // even though "build it" is user text.
  ASSERT_EQ(out->messages.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    // The old messages are only hidden from the model: they stay visible to the user with their
    // content unchanged.
    EXPECT_FALSE(out->messages[i].metadata.agent_visible);
    EXPECT_TRUE(out->messages[i].metadata.user_visible);
    EXPECT_EQ(out->messages[i].content, old[i].content);
  }
  const Message& summary = out->messages[2];
  EXPECT_EQ(summary.role, conversation::Role::User);
  // The summary is the reverse of the old messages: the model sees it and the user does not.
  EXPECT_FALSE(summary.metadata.user_visible);
  EXPECT_TRUE(summary.metadata.agent_visible);
  EXPECT_EQ(summary.as_concat_text(), "# Conversation Summary\n\n## User Intent\n- ship the build\n\n## Current Work\nmake")
      << "rendered through the built-in compaction_summary.md";
  EXPECT_EQ(
      out->messages[3].as_concat_text(),
      "Your context was compacted at the user's request. The previous message contains a summary of the conversation "
      "so far.\nDo not mention that you read a summary or that conversation summarization occurred.\nJust continue "
      "the conversation naturally based on the summarized context.");
  EXPECT_EQ(kManualContinuation.size(), 275u);
  EXPECT_EQ(out->messages[3].role, conversation::Role::Assistant);
  // The usage queued with the reply is passed through to the result, here the total of 120.
  EXPECT_EQ(out->usage.usage.total_tokens, 120);
  EXPECT_GT(out->token_count, 0);

  auto sent = provider->requests();
  ASSERT_EQ(sent.size(), 1u);
  // "sess-1" was handed to compact_messages as an argument; seeing it in the hook shows that it
  // was also the current session while the request ran.
  EXPECT_EQ(session_ids.at(0), std::optional<std::string>("sess-1"));
  EXPECT_EQ(sent[0].config.thinking_effort(), provider::ThinkingEffort::Off);
  // The conversation travels inside the system prompt as "[role]: text" lines, filled in by the
  // template.
  EXPECT_NE(sent[0].system.find("[user]: build it\n[assistant]: ok"), std::string::npos) << sent[0].system;
}

TEST_F(Compaction, AutomaticCompactionPreservesTheLastRequestAndChoosesTheNote) {
  // One automatic run and its outcome: preserved is the text of the request expected to be
  // repeated after the note, or nullopt when nothing is kept, and carries_context tells whether a
  // turn-context message ends the list.
  struct Case {
    const char* what;
    std::vector<Message> messages;
    std::string_view note;
    std::optional<std::string> preserved;
    bool carries_context;
  };
  // Two content items, text and image, so that the kept copy can be shown to drop the image.
  Message image_and_text = Message::user().with_text("deploy now").with_content(
      conversation::ImageContent{.data = "x", .mime_type = "image/png", .meta = {}, .annotations = {}});
  // The note depends on what stands last. User text, even with turn context after it, gives the
  // resume note; a tool response gives the tool-work note although its role is user, and the
  // request kept is then the earlier "fix it". Without user text nothing is kept and the tool-work
  // note is used.
  const std::vector<Case> cases = {
      {"newest message is the request", {at(Message::user().with_text("first"), 1, "u1"), at(image_and_text, 2, "u2")},
       kResumeContinuation, "deploy now", false},
      {"followed only by turn context",
       {at(Message::user().with_text("do it"), 1, "u1"), turn_context("ctx old", 2), turn_context("ctx new", 3)},
       kResumeContinuation, "do it", true},
      {"in the middle of tool work",
       {at(Message::user().with_text("fix it"), 1, "u1"), at(Message::assistant().with_content(request("c1")), 2, "a1"),
        at(Message::user().with_content(response("c1", "done")), 3, "u2")},
       kToolWorkContinuation, "fix it", false},
      {"no user text at all", {at(Message::assistant().with_text("hello"), 1, "a1")}, kToolWorkContinuation,
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    provider->push_message(Message::assistant().with_text("plain summary"));
    auto out = compact(c.messages, false);
    ASSERT_TRUE(out) << c.what;
    // The old messages keep their places at the front, so their count is the index of the summary;
    // the note is at next + 1 and the kept request at next + 2.
    std::size_t next = c.messages.size();
    EXPECT_EQ(out->messages.at(next).as_concat_text(), "plain summary") << c.what;
    EXPECT_EQ(out->messages.at(next + 1).as_concat_text(), c.note) << c.what;
    // For the turn-context case this is 3 old messages + 2 for summary and note + 1 kept request +
    // 1 carried context = 7.
    std::size_t expected = c.messages.size() + 2 + (c.preserved ? 1 : 0) + (c.carries_context ? 1 : 0);
    ASSERT_EQ(out->messages.size(), expected) << c.what;
    if (c.preserved) {
      const Message& p = out->messages.at(next + 2);
      EXPECT_EQ(p.as_concat_text(), *c.preserved) << c.what;
      EXPECT_EQ(p.content.size(), 1u) << "text items only";
      EXPECT_FALSE(p.metadata.user_visible);
    }
    if (c.carries_context) {
      const Message& carried = out->messages.back();
      EXPECT_EQ(carried.as_concat_text(), "ctx new") << "only the newest turn-context message";
      // The source message had the id "ctx-3"; the carried one has none, so two messages in the
      // list do not share an id.
      EXPECT_EQ(carried.id, std::nullopt);
      EXPECT_GE(carried.created, out->messages.at(next + 2).created);
    }
  }
  // The provider is shared by the whole loop and its requests add up, so index 1 is the second
  // case, the one with turn context.
  auto sent = provider->requests();
  EXPECT_EQ(sent[1].system.find("ctx old"), std::string::npos) << "turn context never enters the summary input";
}

// The store reads a conversation back by creation time: a summary that came back a
// second or more after the compaction began still precedes the note and the kept request.
TEST_F(Compaction, TheNewListIsInCreationOrderWhenTheSummaryComesLate) {
  Message late = Message::assistant().with_text("late summary");
  // Moves the reply 100 past its own creation time, which stands in for a slow model without
  // making the test wait.
  late.created += 100;
  provider->push_message(late);
  auto out = compact({at(Message::user().with_text("first"), 1, "u1"), at(Message::user().with_text("deploy"), 2, "u2"),
                      turn_context("ctx", 3)},
                     false);
  ASSERT_TRUE(out) << out.error().message();
  // Three old messages, the summary at 3, the note at 4, the kept request at 5 and the carried
  // context at 6.
  ASSERT_EQ(out->messages.size(), 7u);
  EXPECT_EQ(out->messages.at(5).as_concat_text(), "deploy");
  EXPECT_TRUE(std::ranges::is_sorted(out->messages, {}, &Message::created));
  // With the list sorted, a last message at exactly the reply's time means that nothing was
  // stamped later than the summary came back.
  EXPECT_EQ(out->messages.back().created, late.created);
}

TEST_F(Compaction, AUserTemplateReplacesTheBuiltInAndFailuresChangeNothing) {
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // compact() reads it.
  std::ofstream(folder.path() / "compaction.md") << "CUSTOM {{ messages }}";
  // Refused as an HTTP 429 is: before any stream.
  provider->push_refusal(provider::ProviderError::rate_limit_exceeded("slow down"));
  auto out = compact({Message::user().with_text("hi")}, true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), provider::ProviderError::rate_limit_exceeded("slow down").display());
  // A refused request is still recorded, which lets the test see that the custom text, with its
  // messages placeholder filled in, was what went out.
  EXPECT_EQ(provider->requests().at(0).system, "CUSTOM [user]: hi");
}

// Both templates come through the one template loader: anything standing under the
// name is the user's copy, and one that cannot be read stops the compaction before the
// model is asked.
TEST_F(Compaction, TemplatesAreTheUsersCopiesOrTheBuiltInOnes) {
  namespace fs = std::filesystem;
  const std::string builtin = session::prompt_template::get_template("compaction.md").value();
  const std::string builtin_summary = session::prompt_template::get_template("compaction_summary.md").value();
  // make puts one case's folder into the state to be tested.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string expected;  // "<first>|<second>", or the error
  };
  const std::string folder_error = "invalid operation: Failed to read user template: Is a directory";
  // An empty file still counts as the user's copy and yields empty text, not the built-in one.
  // Each template is looked up separately, so replacing one leaves the other built in.
  const Case cases[] = {
      {"none", [](const fs::path&) {}, builtin + "|" + builtin_summary},
      {"empty copy", [](const fs::path& d) { std::ofstream(d / "compaction.md"); }, "|" + builtin_summary},
      {"summary copy", [](const fs::path& d) { std::ofstream(d / "compaction_summary.md") << "S"; }, builtin + "|S"},
      {"folder", [](const fs::path& d) { fs::create_directories(d / "compaction.md"); }, folder_error},
      {"summary folder", [](const fs::path& d) { fs::create_directories(d / "compaction_summary.md"); }, folder_error},
      {"not UTF-8", [](const fs::path& d) { std::ofstream(d / "compaction.md") << "\xff\xfe"; },
       "invalid operation: Failed to read user template: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    // A folder for each case keeps one case's files from being picked up by the next.
    const fs::path dir = folder.path() / c.name;
    fs::create_directories(dir);
    c.make(dir);
    auto loaded = load_compaction_templates(dir);
    EXPECT_EQ(loaded ? loaded->first + "|" + loaded->second : loaded.error().message(), c.expected) << c.name;
  }

  // This one goes straight into the fixture's folder, the place compact() reads from, to take the
  // same failure through a whole compaction. No reply is queued, as no request may be made.
  fs::create_directories(folder.path() / "compaction.md");
  auto refused = compact({Message::user().with_text("hi")}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), folder_error);
  EXPECT_TRUE(provider->requests().empty());
}

TEST_F(Compaction, TokenCountCoversOnlyWhatTheModelSees) {
  std::vector<Message> messages{Message::user().with_text("visible"),
                                Message::user().with_text(std::string(5000, 'x'))};
  // Hides the 5000-character message, so the total must equal the count of the first message
  // alone.
  messages[1].metadata.agent_visible = false;
  auto counted = count_message_tokens(messages);
  ASSERT_TRUE(counted);
  auto alone = count_message_tokens({messages[0]});
  EXPECT_EQ(*counted, *alone);
  // An empty list counts 0, not 3: the reply's share is added only when there is a message.
  EXPECT_EQ(count_message_tokens({}).value(), 0);
  EXPECT_EQ(count_message_tokens({Message::user()}).value(), 7) << "4 for the message and 3 for the reply";
}

TEST(CompactionThresholdText, ShowsTheThresholdAsAWholePercentageClampedToItsRange) {
  struct Case {
    double threshold;
    const char* percent;
  };
  // The percentage is cut off, not rounded: 0.29 * 100 is slightly below 29 in binary floating
  // point and shows as 28. Negative values and NaN become 0, and 1e9, which would give 1e11, stops
  // at the largest unsigned 32-bit number.
  const Case cases[] = {
      {0.8, "80"}, {0.805, "80"}, {0.29, "28"}, {0.0, "0"}, {-0.5, "0"}, {std::nan(""), "0"}, {1e9, "4294967295"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compaction_threshold_text(c.threshold),
              std::string("Exceeded auto-compact threshold of ") + c.percent + "%. Performing auto-compaction...")
        << c.threshold;
  }
}

}  // namespace
}  // namespace tovan::context_mgmt
