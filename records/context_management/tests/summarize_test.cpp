/*
 * Tests the summary transcript and the retry loop without a real provider. The first group checks
 * the text of content items, how pieces join into entries, and which messages thinning removes.
 * The second drives summarize_conversation through run_task with a Script, which hands out
 * prepared answers in order and records each prompt and request, so a test can see how many
 * attempts were made and what each one carried. FixedEstimator returns constants, so a 100 or 7 in
 * the outcome shows that the count was estimated.
 */
#include "tovan/context_management/summarize.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"

namespace tovan::context_management::summarize {
namespace {

using conversation::CallToolRequestParams;
using conversation::CallToolResult;
using conversation::Json;
using conversation::TextContent;
using provider::CompletedMessage;
using provider::ProviderError;

// Passing nullopt builds a call without arguments, which the transcript writes as null; an empty
// object is written as {}.
MessageContent tool_request(std::string id, std::string name, std::optional<Json> args) {
  CallToolRequestParams call;
  call.name = std::move(name);
  call.arguments = std::move(args);
  return conversation::tool_request_content(std::move(id), call);
}

MessageContent tool_response(std::string id, std::vector<conversation::McpContent> content) {
  CallToolResult result;
  result.content = std::move(content);
  return conversation::tool_response_content(std::move(id), result);
}

conversation::McpContent mcp_text(std::string t) { return TextContent{.text = std::move(t), .meta = {}, .annotations = {}}; }

// Each row pairs an item with its expected piece, and nullopt means that it adds nothing. The
// std::unexpected rows are failed calls. In the mixed tool response the image comes first, which
// shows that a skipped item leaves no line break before "one".
TEST(SummaryTranscript, EachContentKindHasItsPiece) {
  const std::vector<std::pair<MessageContent, std::optional<std::string>>> cases = {
      {conversation::text_content("hello\nthere"), "hello\nthere"},
      {conversation::ImageContent{.data = "x", .mime_type = "image/png", .meta = {}, .annotations = {}}, "[image: image/png]"},
      {conversation::DocumentContent{"d", "application/pdf", std::string("a.pdf")}, "[document: a.pdf (application/pdf)]"},
      {conversation::DocumentContent{"d", "text/csv", std::nullopt}, "[document: text/csv]"},
      {tool_request("c1", "dev__shell", Json{{"cmd", "ls -l"}, {"n", 2}}), R"(tool_request(dev__shell): {"cmd":"ls -l","n":2})"},
      {tool_request("c2", "dev__ls", std::nullopt), "tool_request(dev__ls): null"},
      {conversation::tool_request_content("c3", std::unexpected(conversation::ErrorData{-1, "bad", {}})), "tool_request: [error]"},
      {tool_response("c1", {conversation::ImageContent{.data = "", .mime_type = "image/png", .meta = {}, .annotations = {}},
                            mcp_text("one"), mcp_text("two")}),
       "tool_response: one\ntwo"},
      {tool_response("c1", {conversation::ImageContent{.data = "", .mime_type = "image/png", .meta = {}, .annotations = {}}}),
       "tool_response: [non-text content]"},
      {conversation::tool_response_content("c1", std::unexpected(conversation::ErrorData{-1, "x", {}})), "tool_response: [error]"},
      {conversation::ToolConfirmationRequest{"c1", "dev__rm", Json::object(), "sure?"}, "tool_confirmation_request: dev__rm"},
      {conversation::ActionRequired{conversation::Elicitation{"e1", "Pick one", Json::object()}},
       "action_required(elicitation): Pick one"},
      {conversation::ActionRequired{conversation::ToolConfirmationResponse{"c9", conversation::Permission::AllowOnce}},
       "action_required(tool_confirmation_response): c9"},
      {conversation::SystemNotificationContent{conversation::SystemNotificationType::InlineMessage, "note", std::nullopt},
       "system_notification: note"},
      {conversation::ErrorContent{conversation::ErrorContentKind::Other, "it broke"}, "error: it broke"},
      {conversation::thinking_content("hmm", "sig"), std::nullopt},
  };
  for (const auto& [item, expected] : cases) {
    EXPECT_EQ(format_content_for_summary(item), expected) << expected.value_or("(nothing)");
  }
}

// Thinking content gives no piece, so a message made only of it reads the same as one with no
// content at all.
TEST(SummaryTranscript, EntriesJoinPiecesAndNameEmptyMessages) {
  Message a = Message::assistant().with_text("Looking").with_content(tool_request("c1", "dev__ls", std::nullopt));
  EXPECT_EQ(format_message_for_summary(a), "[assistant]: Looking\ntool_request(dev__ls): null");
  EXPECT_EQ(format_message_for_summary(Message::assistant().with_content(conversation::thinking_content("t", "s"))),
            "[assistant]: <empty message>");
  EXPECT_EQ(format_message_for_summary(Message::user()), "[user]: <empty message>");
}

// Messages 0..n-1 where the ones listed hold a tool response; the result names the kept ones.
std::vector<int> kept_after(int n, const std::vector<int>& with_responses, std::uint32_t percent) {
  std::vector<Message> messages;
  for (int i = 0; i < n; ++i) {
    Message m = Message::user().with_text(std::to_string(i));
    // A listed message keeps its number as text beside the response, so the cases also show that
    // thinning drops the whole message and not just the response.
    if (std::find(with_responses.begin(), with_responses.end(), i) != with_responses.end()) {
      m = std::move(m).with_content(tool_response("c" + std::to_string(i), {mcp_text("r")}));
    }
    messages.push_back(std::move(m));
  }
  std::vector<int> kept;
  for (const Message* m : filter_tool_responses(messages, percent)) {
    // The kept pointers lead into messages, so the distance from its start is the index. This
    // holds only while the vector is alive and has not grown.
    kept.push_back(static_cast<int>(m - messages.data()));
  }
  return kept;
}

// For k = 4 at 50%, two are removed and the order starts 1, 2, so the second and third responses
// go. For k = 3 at 10%, the count is raised from 0 to 1 and the order starts at 0, which is why
// the first response goes and not the middle one.
TEST(SummaryTranscript, ThinningRemovesFromTheMiddleOutwards) {
  // responses and kept hold message indexes, while percent applies only to the messages listed in
  // responses.
  struct Case {
    int n;
    std::vector<int> responses;
    std::uint32_t percent;
    std::vector<int> kept;
  };
  const std::vector<Case> cases = {
      {5, {0, 1, 2, 3}, 0, {0, 1, 2, 3, 4}},
      {5, {0, 1, 2, 3}, 50, {0, 3, 4}},         // k=4: the 2nd and 3rd go
      {6, {1, 2, 3, 4, 5}, 50, {0, 1, 4, 5}},   // k=5: the 2nd and 3rd go
      {4, {1, 2, 3}, 10, {0, 2, 3}},            // k=3: at least one, the first
      {6, {1, 2, 3, 4, 5}, 100, {0}},           // every one
      {3, {}, 100, {0, 1, 2}},                  // none to remove
      {3, {1}, 1, {0, 2}},                      // a lone one always goes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_after(c.n, c.responses, c.percent), c.kept) << c.n << " messages, " << c.percent << "%";
  }
}

// A completion that answers from a script and records the system prompts it saw.
struct Script {
  std::vector<std::expected<CompletedMessage, ProviderError>> answers;
  // systems and requests grow together, one entry per call, so the same index in both belongs to
  // the same attempt.
  std::vector<std::string> systems;
  std::vector<std::vector<Message>> requests;

  // The lambda holds a pointer to this Script, so the object must stay in place until the task has
  // finished. The tests keep it as a local that outlives run_task.
  Completion completion() {
    return [this](std::string system, std::vector<Message> messages) { return answer(this, system, messages); };
  }
  // Static, with the Script passed as a pointer, because parameters are copied into the
  // coroutine's own frame. A lambda that was itself the coroutine would reach its captures through
  // the closure object, which may be gone when the body runs.
  static async::Task<std::expected<CompletedMessage, ProviderError>> answer(Script* s, std::string system,
                                                                            std::vector<Message> messages) {
    s->systems.push_back(system);
    s->requests.push_back(messages);
    // The prompt was added just above, so size() - 1 is the index of this call. at() throws when
    // more requests arrive than were scripted, instead of reading past the end.
    auto next = s->answers.at(s->systems.size() - 1);
    co_return next;
  }
};

// The two constants differ, so swapped input and output counts would show. Of the chat messages
// only their number is kept, while the texts are stored in full.
struct FixedEstimator : TokenEstimator {
  async::Task<std::uint64_t> count_chat_tokens(std::string system, std::vector<Message> messages) override {
    chat_calls.emplace_back(system, messages.size());
    co_return 100;
  }
  async::Task<std::uint64_t> count_text_tokens(std::string text) override {
    texts.push_back(text);
    co_return 7;
  }
  std::vector<std::pair<std::string, std::size_t>> chat_calls;
  std::vector<std::string> texts;
};

// Builds nine messages: one plain user text, then four pairs of request and response. The
// responses sit at indexes 2, 4, 6 and 8, so thinning has k = 4 to work on.
std::vector<Message> with_tool_results() {
  std::vector<Message> m;
  m.push_back(Message::user().with_text("fix the bug"));
  for (int i = 0; i < 4; ++i) {
    m.push_back(Message::assistant().with_content(tool_request("c" + std::to_string(i), "dev__read", Json::object())));
    m.push_back(Message::user().with_content(tool_response("c" + std::to_string(i), {mcp_text("R" + std::to_string(i))})));
  }
  return m;
}

TEST(SummarizeConversation, OverflowRetriesWithFewerToolResultsThenGivesUp) {
  Script script;
  // One overflow for each step of the thinning schedule, so the loop runs to its end and a sixth
  // request would find no answer.
  for (int i = 0; i < 5; ++i) script.answers.push_back(std::unexpected(ProviderError::context_length_exceeded("too long")));
  auto out = loopback::run_task(summarize_conversation(with_tool_results(), "T:{{ messages }}", "", script.completion(), nullptr));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Failed to compact: context limit exceeded even after removing all tool responses");
  ASSERT_EQ(script.systems.size(), 5u);
  auto count = [](const std::string& s, std::string_view what) {
    std::size_t n = 0;
    // Counts the marker that starts each tool response piece, which gives the number of responses
    // left in a prompt.
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  };
  // 4 results: 0% keeps 4, 10% and 20% drop 1, 50% drops 2, 100% drops all.
  std::vector<std::size_t> results;
  for (const auto& s : script.systems) results.push_back(count(s, "tool_response: "));
  EXPECT_EQ(results, (std::vector<std::size_t>{4, 3, 3, 2, 0}));
  // The prefix covers the template's own text, the role labels, the line break between entries and
  // the empty arguments.
  EXPECT_TRUE(script.systems[0].starts_with("T:[user]: fix the bug\n[assistant]: tool_request(dev__read): {}"));
  EXPECT_EQ(script.requests[0].at(0).as_concat_text(),
            "Please summarize the conversation history provided in the system prompt.");
}

// With no tool response to leave out, a second prompt would equal the first, so one scripted
// answer is enough.
TEST(SummarizeConversation, WithoutToolResultsAnOverflowEndsAfterOneRequest) {
  Script script;
  script.answers.push_back(std::unexpected(ProviderError::context_length_exceeded("too long")));
  std::vector<Message> plain{Message::user().with_text("hi")};
  auto out = loopback::run_task(summarize_conversation(plain, "{{ messages }}", "", script.completion(), nullptr));
  ASSERT_FALSE(out);
  EXPECT_EQ(
      out.error().message,
      "Failed to compact: the base prompt (system prompt, tool schemas, and conversation) exceeds the model's "
      "effective context window, and there are no tool responses to remove. Use a model or configuration with a "
      "larger usable context, disable some extensions to reduce the tool-schema payload, or start a new session.");
  EXPECT_EQ(out.error().message.size(), 313u);
  EXPECT_EQ(script.systems.size(), 1u);
}

TEST(SummarizeConversation, OtherProviderErrorsAndTemplateErrorsEndAtOnce) {
  Script script;
  script.answers.push_back(std::unexpected(ProviderError::rate_limit_exceeded("slow")));
  // This history does hold tool results, so thinning would be possible; the single recorded prompt
  // shows that a rate limit does not lead to a retry.
  auto out = loopback::run_task(summarize_conversation(with_tool_results(), "{{ messages }}", "", script.completion(), nullptr));
  ASSERT_FALSE(out);
  // The provider's own error is passed on here, so a caller can tell its kind. Template failures
  // and both overflow endings leave this field empty.
  ASSERT_TRUE(out.error().provider_error);
  EXPECT_EQ(out.error().provider_error->kind, provider::ProviderErrorKind::RateLimitExceeded);
  EXPECT_EQ(script.systems.size(), 1u);

  // Has no answers, as the broken template must end the run before the completion is called.
  Script none;
  auto bad = loopback::run_task(summarize_conversation({}, "{% if %}", "", none.completion(), nullptr));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(none.systems.empty()) << "no request is sent";
}

TEST(SummarizeConversation, TheReplyBecomesAUserMessageAndMissingUsageIsEstimated) {
  Script script;
  Message reply = Message::assistant().with_text("Summary").with_text("here");
  provider::ProviderUsage usage;
  // Only a total is reported. Input and output are both absent and get estimated, and 999 gives
  // way to 100 + 7.
  usage.usage.total_tokens = 999;
  script.answers.push_back(CompletedMessage{reply, usage});
  FixedEstimator estimator;
  auto out = loopback::run_task(summarize_conversation({}, "S{{ messages }}", "", script.completion(), &estimator));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->summary.role, conversation::Role::User);
  EXPECT_EQ(out->usage.usage.input_tokens, 100);
  EXPECT_EQ(out->usage.usage.output_tokens, 7);
  EXPECT_EQ(out->usage.usage.total_tokens, 107) << "the total is replaced by the sum";
  ASSERT_EQ(estimator.chat_calls.size(), 1u);
  // With no messages the transcript is empty and the prompt is just "S". The 1 is the fixed
  // request message, since the conversation itself travels in the system prompt.
  EXPECT_EQ(estimator.chat_calls[0], (std::pair<std::string, std::size_t>{"S", 1}));
  // The two text items are joined with a blank and counted in a single call.
  EXPECT_EQ(estimator.texts, std::vector<std::string>{"Summary here"});
}

}  // namespace
}  // namespace tovan::context_management::summarize
