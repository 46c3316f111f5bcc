/*
 * Checks the tracing attributes that an agent reply leaves on its spans, from the small JSON and
 * name helpers up to a whole scripted reply. The helper tests open a span on a private subscriber,
 * record into it, let it end and then read it back from the capture. The reply tests run a real
 * agent against a scripted provider and read from the shared capture, so they pick out their own
 * spans by session id. Captured spans are compared as text fields, where a field that was never
 * filled reads as nullopt.
 */
#include <cstdlib>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/scoped_env/scoped_env.hpp>

#include <tovan/agent/reply_telemetry.hpp>
#include <tovan/log/log.hpp>
#include <tovan/log/subscriber.hpp>
#include <tovan/log_capture/log_capture.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::HasSubstr;
using provider_testing::usage_of;
using tovan::log_capture::CapturedSpan;
using tovan::log_capture::LogCapture;

using ::tovan::scoped_env::ScopedEnv;

// A subscriber of its own, so the spans of other tests never mix in.
struct LocalTrace {
  // Shared between the subscriber, which feeds it, and the test, which reads it after the span has
  // ended.
  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  std::shared_ptr<log::Subscriber> subscriber;
  log::Context root;

  explicit LocalTrace(std::string_view filter = "trace") {
    log::Subscriber::Builder b;
    b.add(capture, log::Filter::parse(filter).value());
    subscriber = b.build();
    root = log::Context(subscriber);
  }
};

// The map points into the given vector, so the vector must outlive the map and must not grow or be
// moved from while the map is in use. Passing a temporary would leave every pointer dangling.
std::map<std::string, const CapturedSpan*> by_name(const std::vector<CapturedSpan>& spans) {
  std::map<std::string, const CapturedSpan*> out;
  for (const auto& s : spans) {
    out[s.name] = &s;  // the last of a name wins
  }
  return out;
}

// USER comes first, then LOGNAME, then the fixed word "unknown". The bytes ff fe are not valid
// UTF-8, so that USER counts as no name at all. The last case leaves LOGNAME as the environment
// has it, because a usable USER decides alone.
TEST(ReplyTelemetry, UserNameFallsBackToLognameThenUnknown) {
  {
    ScopedEnv user("USER", nullptr);
    ScopedEnv logname("LOGNAME", "lg");
    EXPECT_EQ(current_user(), "lg");
  }
  {
    ScopedEnv user("USER", "\xff\xfe");
    ScopedEnv logname("LOGNAME", nullptr);
    EXPECT_EQ(current_user(), "unknown");
  }
  ScopedEnv user("USER", "alice");
  EXPECT_EQ(current_user(), "alice");
}

// A session without a recipe reports the fixed name "tovan"; with one, only the title is used and
// the instructions play no part.
TEST(ReplyTelemetry, AgentNameIsTheRecipeTitle) {
  session_record::Session s;
  EXPECT_EQ(agent_name(s), "tovan");
  s.recipe = Json{{"title", "Deploy"}, {"instructions", "x"}};
  EXPECT_EQ(agent_name(s), "Deploy");
}

TEST(ReplyTelemetry, OutputMessageTexts) {
  // The expected text is a raw string, so its backslashes are literal: the quote and the line
  // break in the input must come out as JSON escapes, not as bare characters.
  EXPECT_EQ(gen_ai_output_messages("say \"hi\"\nnow"),
            R"([{"role":"assistant","content":"say \"hi\"\nnow","finish_reason":"stop"}])");
  // The message holds both text and a tool call, and the call decides the finish reason. The match
  // includes the closing brackets, so finish_reason must also be the last key.
  provider_testing::ToolCallSpec call{"c1", "dev__echo", {}};
  auto with_call = provider_testing::tool_call_item({call}, "looking").message.value();
  EXPECT_THAT(output_messages_json(with_call), HasSubstr(R"("finish_reason":"tool_call"}])"));
  EXPECT_EQ(output_messages_json(conversation::Message::assistant().with_text("Hi")),
            R"([{"role":"assistant","parts":[{"type":"text","content":"Hi"}],"finish_reason":"stop"}])");
}

// A span takes values only for fields it declared when it was opened. Four usage numbers are
// offered here but two fields are declared, so the total of 15 and the cache count of 3 are
// dropped. Comparing the whole field list, not single fields, is what proves their absence.
TEST(ReplyTelemetry, OnlyDeclaredUsageFieldsAreRecorded) {
  LocalTrace trace;
  conversation::Usage usage;
  usage.input_tokens = 10;
  usage.output_tokens = 5;
  usage.total_tokens = 15;
  usage.cache_read_input_tokens = 3;
  {
    auto span = log::span(trace.root, log::Level::info, "t", "narrow",
                          {{"gen_ai.usage.input_tokens", log::empty}, {"gen_ai.usage.output_tokens", log::empty}});
    record_usage_attributes(span, usage);
  }
  auto spans = trace.capture->take_spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                 {"gen_ai.usage.input_tokens", "10"}, {"gen_ai.usage.output_tokens", "5"}}));
}

// Later usage records overwrite what they carry and leave the rest alone. The second record
// replaces the model and the token counts (1 becomes 7), while the finish reasons and the id "r1"
// set by the first one stay. Request fields with no value, such as max_tokens, remain unset.
TEST(ReplyTelemetry, ResponseAttributesOfTheLastUsageRecord) {
  LocalTrace trace;
  auto model = provider::ModelConfig::for_model("m");
  // One half is exact in binary, so the float prints as "0.5" with no rounding digits.
  model.temperature = 0.5f;
  {
    auto span = open_provider_request_span(trace.root, "s1", "p", model, {}, false);
    auto first = usage_of("resp-1", 1, 2);
    first.finish_reasons = std::vector<std::string>{"stop", "length"};
    first.response_id = "r1";
    record_response_attributes(span, first);
    record_response_attributes(span, usage_of("resp-2", 7, 8));
  }
  // The block above has ended the span by now; the capture is read only after that.
  auto spans = trace.capture->take_spans();
  ASSERT_EQ(spans.size(), 1u);
  const auto& s = spans[0];
  EXPECT_EQ(s.field("gen_ai.response.model"), "resp-2");
  EXPECT_EQ(s.field("gen_ai.usage.input_tokens"), "7");
  EXPECT_EQ(s.field("gen_ai.response.finish_reasons"), R"(["stop","length"])");
  EXPECT_EQ(s.field("gen_ai.response.id"), "r1");
  EXPECT_EQ(s.field("gen_ai.request.temperature"), "0.5");
  EXPECT_EQ(s.field("gen_ai.request.max_tokens"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.input.messages"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.request.stream"), "true");
}

// With the filter at "warn" the request span is never enabled. Recording into it must still be
// harmless, since callers do not have to ask is_enabled first, and nothing may reach the capture.
TEST(ReplyTelemetry, DisabledSpanRecordsNothing) {
  LocalTrace trace("warn");
  auto span = open_provider_request_span(trace.root, "s1", "p", provider::ModelConfig::for_model("m"), {}, true);
  EXPECT_FALSE(span.is_enabled());
  record_response_attributes(span, usage_of("x", 1, 1));
  EXPECT_TRUE(trace.capture->take_spans().empty());
}

// Reads reply spans from the process-wide capture, which other tests in the same binary also fill.
// The constructor throws away what is left over, and spans_of keeps just the spans of one session.
// Taking spans also discards those of other sessions, so a test should call spans_of once and keep
// the result.
class ReplySpans : public AgentFixture {
protected:
  ReplySpans() {
    LogCapture::get();
    (void)LogCapture::get().take_spans();
  }
  std::vector<CapturedSpan> spans_of(const std::string& session_id) {
    std::vector<CapturedSpan> out;
    for (auto& s : LogCapture::get().take_spans()) {
      // A span without a session.id yields nullopt, which never equals a string, so it is left
      // out.
      if (s.field("session.id") == session_id) {
        out.push_back(std::move(s));
      }
    }
    return out;
  }
};

// One user message leads to two provider requests: the first scripted answer calls a tool, the
// second gives the text "Hi". The spans nest as reply, then reply_stream, then one
// stream_response_from_provider per request. The capture switch is set to "TRUE" in capitals,
// which has to count as on.
TEST_F(ReplySpans, CapturedReplyFillsTheNestedSpans) {
  ScopedEnv capture("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "TRUE");
  ScopedEnv user("USER", "alice");
  auto agent = make_agent();
  auto id = new_session();
  provider->push_tool_calls({{"call_1", "dev__echo", {{"text", "one"}}}}, "checking");
  provider->push_text("Hi", usage_of("resp-model", 10, 5));
  auto run = reply(agent, {.id = id}, "hello there");
  ASSERT_FALSE(run.error);

  auto spans = spans_of(id);
  auto named = by_name(spans);
  // Checked before any lookup below, because operator[] on a missing name would insert a null
  // pointer that is then dereferenced.
  ASSERT_TRUE(named.count("reply") && named.count("reply_stream") && named.count("stream_response_from_provider"));
  // Both requests share one span name and by_name keeps a single span per name, so they are
  // gathered here in captured order.
  std::vector<const CapturedSpan*> requests;
  for (const auto& s : spans) {
    if (s.name == "stream_response_from_provider") {
      requests.push_back(&s);
    }
  }
  ASSERT_EQ(requests.size(), 2u);

  const auto& entry = *named["reply"];
  EXPECT_EQ(entry.parent, "");
  EXPECT_EQ(entry.field("user_message"), "hello there");
  EXPECT_EQ(entry.field("trace_input"), "hello there");
  EXPECT_EQ(entry.field("gen_ai.input.messages"), R"([{"role":"user","content":"hello there"}])");
  EXPECT_EQ(entry.field("gen_ai.agent.name"), "tovan");
  // The outer spans carry the final answer, not the text "checking" that came along with the tool
  // call.
  EXPECT_EQ(entry.field("gen_ai.output.messages"), gen_ai_output_messages("Hi"));
  EXPECT_EQ(entry.field("gen_ai.usage.input_tokens"), "10");

  const auto& stream = *named["reply_stream"];
  EXPECT_EQ(stream.parent, "reply");
  EXPECT_EQ(stream.field("session.user"), "alice");
  EXPECT_EQ(stream.field("session.agent_type"), "tovan");
  EXPECT_EQ(stream.field("gen_ai.conversation.id"), id);
  EXPECT_EQ(stream.field("gen_ai.request.model"), "scripted-model");
  EXPECT_EQ(stream.field("gen_ai.provider.name"), "scripted");
  EXPECT_EQ(stream.field("gen_ai.input.messages"), R"([{"role":"user","content":"hello there"}])");
  EXPECT_EQ(stream.field("trace_output"), "Hi");
  EXPECT_EQ(stream.field("gen_ai.output.messages"), gen_ai_output_messages("Hi"));
  EXPECT_EQ(stream.field("gen_ai.usage.output_tokens"), "5");

  // The first request ended in a tool call; the second one answered.
  EXPECT_EQ(requests[0]->parent, "reply_stream");
  EXPECT_THAT(requests[0]->field("gen_ai.output.messages").value_or(""), HasSubstr(R"("finish_reason":"tool_call")"));
  EXPECT_THAT(requests[0]->field("gen_ai.input.messages").value_or(""), HasSubstr("hello there"));
  EXPECT_EQ(requests[1]->field("gen_ai.response.model"), "resp-model");
  EXPECT_EQ(requests[1]->field("gen_ai.usage.input_tokens"), "10");
  EXPECT_EQ(requests[1]->field("gen_ai.output.messages"),
            R"([{"role":"assistant","parts":[{"type":"text","content":"Hi"}],"finish_reason":"stop"}])");
  // The tool's result went back to the model, so it appears among the second request's input.
  EXPECT_THAT(requests[1]->field("gen_ai.input.messages").value_or(""), HasSubstr(R"("type":"tool_call_response")"));
}

// The value "1" does not turn capture on, so message texts must be absent from every span while
// token counts are still recorded.
TEST_F(ReplySpans, WithoutCaptureOnlyCountsAreRecorded) {
  ScopedEnv capture("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "1");
  auto agent = make_agent();
  auto id = new_session();
  provider->push_text("Hi", usage_of("resp-model", 10, 5));
  auto run = reply(agent, {.id = id}, "hello there");
  ASSERT_FALSE(run.error);
  auto spans = spans_of(id);
  // No tool is called, so there is one request: the entry span, the stream span and one provider
  // span.
  ASSERT_EQ(spans.size(), 3u);
  for (const auto& s : spans) {
    for (const char* field : {"user_message", "trace_input", "trace_output", "gen_ai.input.messages",
                              "gen_ai.output.messages"}) {
      EXPECT_EQ(s.field(field), std::nullopt) << s.name << " " << field;
    }
    EXPECT_EQ(s.field("gen_ai.usage.input_tokens"), "10") << s.name;
  }
}

}  // namespace
}  // namespace tovan::agent::testing
