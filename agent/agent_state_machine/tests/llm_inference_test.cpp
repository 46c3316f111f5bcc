// The model-call entry driven with a scripted provider behind the agent's wrapper.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/first_item_retry.hpp>
#include <tovan/agent_state_machine/ops_llm.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session_context/session_context.hpp>
#include <tovan/state_machine/inference.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using provider::ProviderError;
using provider::ProviderErrorKind;
using provider_testing::ScriptedProvider;

// Makes a tool whose JSON value carries its name and, if given, the extension that owns it under
// "_meta". Without an extension the "_meta" key is left out entirely.
mcp::Tool tool_named(std::string name, std::optional<std::string> extension = std::nullopt) {
  mcp::Tool tool;
  tool.name = name;
  tool.value = Json::object({{"name", name}});
  if (extension) {
    tool.value["_meta"] = Json::object({{"tovan_extension", *extension}});
  }
  return tool;
}

conversation::Message with_error_item(conversation::Message m) {
  return std::move(m).with_content(conversation::ErrorContent{conversation::ErrorContentKind::Other, "boom"});
}

// Finds the tool list that the model call stored in a message's metadata, or null if any level of
// it is absent. The pointer leads into the message, so it is valid only while that message lives.
// The key is checked first because a subscript on constant JSON can't create a missing entry.
const Json* advertised(const conversation::Message& m) {
  if (!m.metadata.operations) {
    return nullptr;
  }
  auto it = m.metadata.operations->find("llm");
  if (it == m.metadata.operations->end() || !it->second.contains("advertised_tools")) {
    return nullptr;
  }
  return &it->second["advertised_tools"];
}

// Runs the model call against a scripted provider and unpacks the resulting step. Tests queue the
// provider's answers first, then call infer, then look at the appended messages, the usage and the
// requests the provider received.
class LlmInference : public OpsFixture {
protected:
  LlmInference() { config.model_name = "model-x"; }

  // No preparer is passed, so the default preparation builds the request from the sections and
  // tools in the inputs.
  sm::InferencePtr op() { return make_llm_operation(config, scripted, nullptr); }

  // The result has two levels: an error on the outside means the call could not be made, and an
  // empty step inside means the operation declined. Tests therefore check both before they use the
  // step. The default token is one that nobody cancels.
  sm::StepResult infer(sm::Inference& llm, const sm::Conversation& conversation, sm::InferenceInputs inputs = {},
                       async::CancellationToken cancel = {}) {
    sm::StepContext ctx(sender(), std::move(cancel));
    return runtime.block_on(llm.infer(session, conversation, std::move(inputs), ctx));
  }

  // Uses the channel of the base fixture's context, so that what the operation streams out can be
  // read with shown().
  async::Sender<sm::StreamItem> sender() const { return context().sender(); }

  // Keeps only the messages that the step adds to the conversation, in order; other kinds of edit
  // are skipped.
  static std::vector<conversation::Message> appended(const sm::Step& step) {
    std::vector<conversation::Message> out;
    for (const auto& e : edits(step)) {
      if (const auto* a = std::get_if<sm::edit::Append>(&e)) {
        out.push_back(a->message);
      }
    }
    return out;
  }
  // Returns the first usage item, or nothing if the step reports none.
  static std::optional<sm::ModelCallUsage> usage_of(const sm::Step& step) {
    for (const auto& item : step.items) {
      if (const auto* u = std::get_if<sm::item::Usage>(&item)) {
        return u->usage;
      }
    }
    return std::nullopt;
  }

  provider::ModelConfig config;
  std::shared_ptr<ScriptedProvider> scripted = std::make_shared<ScriptedProvider>("scripted");
};

TEST_F(LlmInference, TextAnswerBecomesAppendAndUsageWithTiming) {
  scripted->push_text("Hello there", provider_testing::usage_of("model-x", 12, 3));
  std::optional<std::string> attributed;
  // The hook runs while the request is being made, so it catches the session id in force at that
  // moment. It must be that of the running session for the call to be attributed to it.
  scripted->set_request_hook([&attributed] { attributed = session_context::current_session_id(); });
  sm::InferenceInputs inputs;
  // Given out of order on purpose: the provider must receive them in this order, while the list
  // stored with the answer is sorted.
  inputs.tools = {tool_named("b__two"), tool_named("a__one")};
  inputs.prompt_sections = {{"first", "Be brief."}, {"second", "Be kind."}};
  auto llm = op();
  auto result = infer(*llm, {user_text("hi")}, inputs);
  // The message asks for the error only if there is one, as reading it from a successful result
  // isn't allowed.
  ASSERT_TRUE(result && *result) << (result ? "" : result.error().display());
  const sm::Step& step = **result;
  EXPECT_FALSE(step.ends_turn);

  auto messages = appended(step);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].role, conversation::Role::Assistant);
  EXPECT_EQ(messages[0].as_concat_text(), "Hello there");
  ASSERT_TRUE(messages[0].metadata.inference);
  EXPECT_EQ(messages[0].metadata.inference->provider, "scripted");
  EXPECT_EQ(messages[0].metadata.inference->requested_model, "model-x");
  ASSERT_NE(advertised(messages[0]), nullptr);
  EXPECT_EQ(*advertised(messages[0]), Json::array({"a__one", "b__two"}));

  auto usage = usage_of(step);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->usage.input_tokens, 12);
  ASSERT_TRUE(usage->timing);
  EXPECT_TRUE(usage->timing->elapsed_ms);
  EXPECT_TRUE(usage->timing->time_to_first_token_ms);
  // Both times count from the start of the request, so the first token can't come later than the
  // end.
  EXPECT_LE(*usage->timing->time_to_first_token_ms, *usage->timing->elapsed_ms);
  // Usage comes before the answer.
  EXPECT_TRUE(std::holds_alternative<sm::item::Usage>(step.items[0]));

  // The default preparation joins the sections; the tools go out as given.
  auto requests = scripted->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system, "Be brief.\n\nBe kind.");
  ASSERT_EQ(requests[0].tools.size(), 2u);
  EXPECT_EQ(requests[0].tools[0].name, "b__two");

  EXPECT_EQ(attributed, "session-1");

  // The shown message is the appended one.
  auto seen = shown();
  ASSERT_EQ(seen.size(), 1u);
  // The same id lets a reader of the stream match the message already shown with the one stored.
  EXPECT_EQ(seen[0].id, messages[0].id);
}

TEST_F(LlmInference, ToolRequestsAreRepairedDedupedAndCarryTheAdvertisedTools) {
  provider::StreamItem first = provider_testing::tool_call_item({{"call-1", "functions.developer__shell"}}, "Running");
  // The second item repeats call-1 under its correct name. It is dropped all the same, because
  // duplicates are recognised by id and not by name.
  provider::StreamItem repeat = provider_testing::tool_call_item({{"call-1", "developer__shell"}, {"call-2", "shell"}});
  scripted->push_items({first, repeat});
  sm::InferenceInputs inputs;
  inputs.tools = {tool_named("developer__shell", "developer"), tool_named("todo__write", "todo")};
  auto llm = op();
  auto result = infer(*llm, {user_text("list files")}, inputs);
  ASSERT_TRUE(result && *result);
  auto messages = appended(**result);
  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& m : messages) {
    ASSERT_NE(advertised(m), nullptr);
    // Every appended message carries the full sorted list, whether or not it holds a tool request.
    EXPECT_EQ(*advertised(m), Json::array({"developer__shell", "todo__write"}));
    for (const auto& item : m.content) {
      if (const auto* r = std::get_if<conversation::ToolRequest>(&item)) {
        requests.emplace_back(r->id, r->tool_call->name);
      }
    }
  }
  // The repeated id is dropped; "shell" matches no advertised form and keeps its name.
  EXPECT_THAT(requests, ElementsAre(std::pair<std::string, std::string>{"call-1", "developer__shell"},
                                    std::pair<std::string, std::string>{"call-2", "shell"}));
}

TEST_F(LlmInference, ProviderFailuresBecomeAnErrorMessageAfterWhatWasCollected) {
  auto llm = op();
  // Stream retry is switched off so that each scripted failure reaches the operation as it stands.
  scripted->set_skip_stream_retry(true);
  // Here the request itself is refused, so there is no output and the error is the only message.
  // The second half fails in the middle of a stream instead.
  scripted->push({{}, ProviderError{ProviderErrorKind::Authentication, "bad key"}});
  auto refused = infer(*llm, {user_text("hi")});
  ASSERT_TRUE(refused && *refused);
  auto messages = appended(**refused);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].content.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<conversation::ErrorContent>(messages[0].content[0]));
  // The report is for the user and is hidden from the model. The step does not end the turn,
  // unlike an empty answer, which leaves the operations after it to act on the error.
  EXPECT_FALSE(messages[0].metadata.agent_visible);
  EXPECT_FALSE((*refused)->ends_turn);

  scripted->push_items({provider_testing::text_item("partial"),
                        std::unexpected(ProviderError{ProviderErrorKind::NetworkError, "reset"})});
  auto broken = infer(*llm, {user_text("hi")});
  ASSERT_TRUE(broken && *broken);
  messages = appended(**broken);
  // Text received before the break is kept, and the error follows in a message of its own, so the
  // partial answer stays unmixed.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].as_concat_text(), "partial");
  EXPECT_TRUE(std::holds_alternative<conversation::ErrorContent>(messages[1].content[0]));
}

TEST_F(LlmInference, EmptyAnswerAsksForAResendAndEndsTheTurn) {
  // The answer holds spaces, a line break and U+3000, the ideographic space, so blank has to be
  // judged by Unicode and not just ASCII whitespace.
  scripted->push_text("  \n\u3000");
  auto llm = op();
  auto result = infer(*llm, {user_text("hi")});
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->ends_turn);
  auto messages = appended(**result);
  ASSERT_EQ(messages.size(), 1u);
  // A failure report: the run fails, and the model never reads it.
  ASSERT_EQ(messages[0].content.size(), 1u);
  const auto* failure = std::get_if<conversation::ErrorContent>(&messages[0].content[0]);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message, "The model returned an empty response. Please resend your message to continue.");
  EXPECT_FALSE(messages[0].metadata.agent_visible);

  // A signature makes a thinking block count as content even when its text is blank; without one,
  // the same block counts as empty.
  conversation::Message signed_blank = conversation::Message::assistant().with_content(conversation::thinking_content(" ", "sig"));
  conversation::Message blank_thinking = conversation::Message::assistant().with_content(conversation::thinking_content(" ", ""));
  conversation::Message cut_off = conversation::Message::assistant();
  // An answer cut off by the output limit has no content here but is still not empty, so it
  // doesn't lead to the request to resend.
  cut_off.metadata.output_token_limit_reached = true;
  EXPECT_TRUE(sm::is_empty_answer({}));
  EXPECT_TRUE(sm::is_empty_answer({blank_thinking, assistant_text("\t")}));
  EXPECT_FALSE(sm::is_empty_answer({signed_blank}));
  EXPECT_FALSE(sm::is_empty_answer({cut_off}));
  EXPECT_FALSE(sm::is_empty_answer({assistant_text(" x ")}));
}

// wants_inference and infer judge a conversation separately and must agree: where the gate says
// no, infer has to decline or fail without asking the provider.
TEST_F(LlmInference, GateAndInferDeclineTheSameConversations) {
  conversation::Message hidden_answer = assistant_text("hidden");
  // An answer hidden from the model leaves the prompt open from the model's point of view, so a
  // call is still wanted.
  hidden_answer.metadata.agent_visible = false;
  struct Case {
    const char* name;
    sm::Conversation conversation;
    bool ready;
  };
  std::vector<Case> cases = {
      {"fresh prompt", {user_text("hi")}, true},
      {"answer hidden from the model", {user_text("hi"), hidden_answer}, true},
      {"tool results answered", {user_text("hi"), conversation::Message::assistant().with_content(tool_request("t1", "x")), tool_result("t1")}, true},
      {"only tool results", {tool_result("t1")}, false},
      {"error item last", {user_text("hi"), with_error_item(assistant_text("oops"))}, false},
      {"assistant last", {user_text("hi"), assistant_text("done")}, false},
  };
  auto llm = op();
  for (const auto& c : cases) {
    EXPECT_EQ(llm->wants_inference(c.conversation), c.ready) << c.name;
    // Conversations that are ready are tested at the gate only. Nothing is queued for them, and
    // the final count of zero requests depends on not running them.
    if (!c.ready) {
      auto result = infer(*llm, c.conversation);
      // With no prompt there is no turn to work on, which is an error and not a polite refusal.
      // The name is wrapped so that the text is compared and not the pointers.
      if (std::string_view(c.name) == "only tool results") {
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().display(), "state machine conversation has no kickoff message");
      } else {
        ASSERT_TRUE(result) << c.name;
        EXPECT_FALSE(*result) << c.name;
      }
    }
  }
  EXPECT_EQ(scripted->request_count(), 0u);
}

// The request is a changed copy of the conversation. The call "old" from the first turn was never
// answered and must not be sent, while "t2" in the current turn has its answer and stays.
TEST_F(LlmInference, RequestDropsUnansweredCallsOfEarlierTurnsAndListsToolsAfterUnclaimedOnes) {
  conversation::Message old_call = conversation::Message::assistant().with_text("calling").with_content(tool_request("old", "gone"));
  conversation::CallToolResult result;
  result.content.push_back(conversation::TextContent{"Tool 'nope' is not available.", std::nullopt, std::nullopt});
  result.is_error = true;
  conversation::Message unclaimed = conversation::Message::user().with_content(conversation::tool_response_content("t2", result));
  // This mark, and not the error text, tells the request builder that no operation claimed the
  // tool, so the available tools are to be listed after the answer.
  std::get<conversation::ToolResponse>(unclaimed.content[0]).metadata = Json::object({{"tovan.unclaimed_tool", true}});
  sm::Conversation conversation = {user_text("first"), old_call, user_text("second"),
                                   conversation::Message::assistant().with_content(tool_request("t2", "nope")), unclaimed};
  scripted->push_text("ok");
  sm::InferenceInputs inputs;
  // The list is sorted and freed of duplicates for the text: z, a, a becomes "[a, z]".
  inputs.tools = {tool_named("z"), tool_named("a"), tool_named("a")};
  auto llm = op();
  auto stepped = infer(*llm, conversation, inputs);
  ASSERT_TRUE(stepped && *stepped);
  auto sent = scripted->requests().at(0).messages;
  std::string texts;
  for (const auto& m : sent) {
    for (const auto& item : m.content) {
      EXPECT_FALSE(std::holds_alternative<conversation::ToolRequest>(item) &&
                   std::get<conversation::ToolRequest>(item).id == "old");
      if (const auto* r = std::get_if<conversation::ToolResponse>(&item)) {
        ASSERT_TRUE(r->tool_result);
        // The original text stays first and the tool list is added as a second item, so exactly
        // two are expected.
        ASSERT_EQ(r->tool_result->content.size(), 2u);
        texts = std::get<conversation::TextContent>(r->tool_result->content[1]).text;
      }
    }
  }
  EXPECT_EQ(texts, "Available tools: [a, z].");
  // The stored conversation is untouched.
  EXPECT_EQ(std::get<conversation::ToolResponse>(conversation[4].content[0]).tool_result->content.size(), 1u);
}

// Answers one tool call, then cancels the turn while the next item is awaited.
class CancellingProvider final : public provider::Provider {
public:
  explicit CancellingProvider(async::CancellationSource source) : source_(std::move(source)) {}
  [[nodiscard]] std::string_view get_name() const override { return "cancelling"; }
  provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>, std::vector<provider::ToolDefinition>) override {
    // The stream gets its own copy of the source. Copies share one state, so a cancel from inside
    // the stream is seen by the token the test handed to the operation.
    provider::MessageStreamPtr s = std::make_unique<Stream>(source_);
    co_return std::move(s);
  }

private:
  struct Stream final : provider::MessageStream {
    explicit Stream(async::CancellationSource source) : source(std::move(source)) {}
    // The first call delivers two tool requests. The second cancels the turn and then sleeps for
    // an hour, so the operation must notice the cancel while it is waiting; if it waited for the
    // stream instead, the test would hang.
    provider::Task<std::optional<std::expected<provider::StreamItem, provider::ProviderError>>> next() override {
      if (!sent) {
        sent = true;
        co_return provider_testing::tool_call_item({{"c1", "x"}, {"c2", "y"}});
      }
      source.cancel();
      co_await async::sleep_for(std::chrono::hours(1));
      co_return std::nullopt;
    }
    async::CancellationSource source;
    bool sent = false;
  };
  async::CancellationSource source_;
};

TEST_F(LlmInference, CancellationAnswersOpenToolRequests) {
  async::CancellationSource source;
  // Built straight from the state machine library, without the agent's retry wrapper, so the
  // cancel is handled by the operation itself.
  auto llm = sm::make_llm_inference_operation(config, std::make_shared<CancellingProvider>(source));
  auto result = infer(*llm, {user_text("go")}, {}, source.token());
  ASSERT_TRUE(result && *result);
  auto messages = appended(**result);
  // The first message holds the two requests and the second holds their answers. Without answers
  // the stored conversation would have open calls, as neither tool was run.
  ASSERT_EQ(messages.size(), 2u);
  const conversation::Message& answers = messages[1];
  EXPECT_EQ(answers.role, conversation::Role::User);
  ASSERT_EQ(answers.content.size(), 2u);
  for (const auto& item : answers.content) {
    const auto& response = std::get<conversation::ToolResponse>(item);
    ASSERT_TRUE(response.tool_result);
    EXPECT_EQ(std::get<conversation::TextContent>(response.tool_result->content[0]).text,
              "Tool call was cancelled before execution");
  }
  EXPECT_FALSE((*result)->ends_turn);

  // After the cancel, with no step yet: the open requests of the turn get their answers.
  sm::Conversation open = {user_text("go"), messages[0]};
  sm::StepContext ctx(sender(), source.token());
  auto prepared = runtime.block_on(llm->prepare(session, open, std::nullopt, ctx));
  ASSERT_TRUE(prepared && *prepared);
  ASSERT_EQ(appended(**prepared).size(), 1u);
  EXPECT_EQ(appended(**prepared)[0].content.size(), 2u);
  // Here both requests have been answered, so prepare finds nothing to do and returns no step.
  // That keeps a second run from answering the same calls twice.
  sm::Conversation answered = {user_text("go"), messages[0], messages[1]};
  auto nothing = runtime.block_on(llm->prepare(session, answered, std::nullopt, ctx));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto missing = runtime.block_on(llm->prepare(session, {tool_result("x")}, std::nullopt, ctx));
  EXPECT_FALSE(missing);
}

// Covers two usage reports in one stream: the first has no timing and gets both values from the
// wrapper, the second has only a time to first token and gets just the elapsed time.
TEST(FirstItemRetryStream, CompletesTheTimingTheProviderLeftOut) {
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 1}};
  auto scripted = std::make_shared<ScriptedProvider>();
  provider::ProviderUsage reported = provider_testing::usage_of("m", 1, 1);
  reported.timing = provider::UsageTiming{std::optional<std::uint64_t>(7), std::nullopt};
  std::vector<std::expected<provider::StreamItem, ProviderError>> items = {
      provider_testing::text_item("a"), provider_testing::usage_item(provider_testing::usage_of("m", 2, 2)),
      provider_testing::usage_item(reported)};
  agent::ProviderRequest request;
  // Moving the start back by 50 ms gives a known lower bound for the measured times without any
  // waiting.
  request.started -= std::chrono::milliseconds(50);
  auto stream = agent::first_item_retry_stream(provider::stream_of(std::move(items)), scripted, request);
  std::vector<provider::UsageTiming> timings;
  // Reads the stream to its end. The references stay valid because block_on returns only after the
  // coroutine has finished.
  runtime.block_on([](provider::MessageStream& s, std::vector<provider::UsageTiming>& out) -> async::Task<void> {
    while (auto item = co_await s.next()) {
      if (*item && (*item)->usage) {
        // A report without timing is stored as an empty one instead of being skipped, so it fails
        // the checks below and doesn't shift the positions.
        out.push_back((*item)->usage->timing.value_or(provider::UsageTiming{}));
      }
    }
  }(*stream, timings));
  ASSERT_EQ(timings.size(), 2u);
  ASSERT_TRUE(timings[0].time_to_first_token_ms && timings[0].elapsed_ms);
  EXPECT_GE(*timings[0].time_to_first_token_ms, 50u);
  EXPECT_GE(*timings[0].elapsed_ms, *timings[0].time_to_first_token_ms);
  // The provider's own value of 7 is kept, though the wrapper would have measured at least 50.
  EXPECT_EQ(timings[1].time_to_first_token_ms, 7u);
  EXPECT_TRUE(timings[1].elapsed_ms);
}

// A name is repaired only if exactly one advertised tool fits. An empty result means leave the
// name alone, be it already correct, unknown or ambiguous.
TEST(RepairedToolName, MatchesNearFormsOfOneAdvertisedTool) {
  std::vector<agent::AdvertisedTool> tools = {{"developer__shell", std::nullopt}, {"shell", std::string("developer")}};
  struct Case {
    const char* called;
    std::vector<agent::AdvertisedTool> tools;
    std::optional<std::string> repaired;
  };
  // A dot can stand for the double underscore, and a tool can be called by its extension and name:
  // "developer.shell" finds either "developer__shell" or the "shell" of extension "developer".
  // "a.x" fits two tools at once, "a__x" and the "x" of "a", so no choice is made.
  std::vector<Case> cases = {
      {"functions.developer__shell", {{"developer__shell", std::nullopt}}, "developer__shell"},
      {"  developer__shell ", {{"developer__shell", std::nullopt}}, "developer__shell"},
      {"developer.shell", {{"developer__shell", std::nullopt}}, "developer__shell"},
      {"developer.shell", {{"shell", std::string("developer")}}, "shell"},
      {"developer__shell", {{"shell", std::string("developer")}}, "shell"},
      {"developer__shell", {{"developer__shell", std::nullopt}}, std::nullopt},
      {"a.x", {{"a__x", std::nullopt}, {"x", std::string("a")}}, std::nullopt},
      {"unknown", {{"developer__shell", std::nullopt}}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::repaired_tool_name(c.called, c.tools), c.repaired) << c.called;
  }
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
