/*
 * Opens chat spans against a private subscriber and reads back what was captured. Each test builds
 * a LocalTrace with a filter, creates a span under its root, records usage on it and lets it close
 * before taking the captured spans. Field values are compared as text, and an unrecorded field as
 * no value. The cases cover a full call, one with almost nothing set, and a filter that turns the
 * span off.
 */
#include "tovan/state_machine/inference_span.hpp"

#include <gtest/gtest.h>

#include <tovan/log/subscriber.hpp>
#include <tovan/log_capture/log_capture.hpp>

namespace tovan::state_machine::inference {
namespace {

using tovan::log_capture::CapturedSpan;
using tovan::log_capture::LogCapture;

// A subscriber of its own, so the spans of other tests never mix in.
struct LocalTrace {
  // Shared with the subscriber, so the test can still read the spans that the subscriber
  // delivered.
  std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
  std::shared_ptr<log::Subscriber> subscriber;
  log::Context root;

  // The order matters: the builder needs the capture and its filter before it makes the
  // subscriber, and the root context is made from that subscriber.
  explicit LocalTrace(std::string_view filter) {
    log::Subscriber::Builder b;
    b.add(capture, log::Filter::parse(filter).value());
    subscriber = b.build();
    root = log::Context(subscriber);
  }

  CapturedSpan only_span() {
    auto spans = capture->take_spans();
    EXPECT_EQ(spans.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty capture needs its own return value; front() on
    // an empty vector would be undefined behaviour.
    return spans.empty() ? CapturedSpan{} : spans.front();
  }
};

TEST(ChatSpan, OpensWithTheCallsSettingsAndRecordsTheAnswer) {
  LocalTrace trace("info");
  provider::ModelConfig config;
  config.model_name = "m-1";
  // 0.5 is exact in binary, so the float still prints as 0.5 after being widened to a double. A
  // value such as 0.2f would not come out that short.
  config.temperature = 0.5f;
  config.max_tokens = 4096;
  {
    // The inner block ends the span's life before only_span reads the capture.
    auto span = chat_span(trace.root, "prov", config, "sess-1", "compaction");
    ModelCallUsage usage;
    usage.model = "m-1-resolved";
    usage.usage.input_tokens = 12;
    usage.usage.output_tokens = 3;
    // Set here but absent from the expected names below, since the total is not recorded.
    usage.usage.total_tokens = 15;
    usage.usage.cache_read_input_tokens = 4;
    usage.usage.cache_write_input_tokens = 2;
    usage.finish_reasons = std::vector<std::string>{"stop", "tool_calls"};
    usage.response_id = "resp-9";
    record_response_attributes(span, usage);
  }
  auto s = trace.only_span();
  EXPECT_EQ(s.name, "chat");
  EXPECT_EQ(s.target, "tovan::state_machine");
  EXPECT_EQ(s.field("gen_ai.operation.name"), "chat");
  EXPECT_EQ(s.field("gen_ai.provider.name"), "prov");
  EXPECT_EQ(s.field("gen_ai.request.model"), "m-1");
  EXPECT_EQ(s.field("gen_ai.request.temperature"), "0.5");
  EXPECT_EQ(s.field("gen_ai.request.max_tokens"), "4096");
  EXPECT_EQ(s.field("tovan.chat.purpose"), "compaction");
  EXPECT_EQ(s.field("session.id"), "sess-1");
  EXPECT_EQ(s.field("gen_ai.response.model"), "m-1-resolved");
  EXPECT_EQ(s.field("gen_ai.usage.input_tokens"), "12");
  EXPECT_EQ(s.field("gen_ai.usage.output_tokens"), "3");
  EXPECT_EQ(s.field("gen_ai.response.finish_reasons"), R"(["stop","tool_calls"])");
  EXPECT_EQ(s.field("gen_ai.response.id"), "resp-9");
  // Not declared on this span.
  EXPECT_EQ(s.field("gen_ai.usage.cache_read.input_tokens"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.usage.cache_creation.input_tokens"), std::nullopt);
  EXPECT_EQ(s.field("error.type"), std::nullopt);
  std::vector<std::string> names;
  // The names are not sorted, so the comparison covers their order and also catches an extra
  // field.
  for (const auto& [name, value] : s.fields) {
    names.push_back(name);
  }
  // Recorded fields in declared order; "error.type" stays empty.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "gen_ai.operation.name", "gen_ai.provider.name", "gen_ai.request.model",
                       "gen_ai.request.temperature", "gen_ai.request.max_tokens", "gen_ai.response.model",
                       "gen_ai.response.finish_reasons", "gen_ai.response.id", "gen_ai.usage.input_tokens",
                       "gen_ai.usage.output_tokens", "tovan.chat.purpose", "session.id"}));
}

TEST(ChatSpan, UnsetSettingsAndAbsentCountsRecordNothing) {
  LocalTrace trace("info");
  {
    auto span = chat_span(trace.root, "prov", provider::ModelConfig{}, "s", "tool_pair_compaction");
    ModelCallUsage usage;
    usage.model = "m";
    // Only this count is set; the input count must then be absent and not 0.
    usage.usage.output_tokens = 8;
    record_response_attributes(span, usage);
  }
  auto s = trace.only_span();
  EXPECT_EQ(s.field("gen_ai.request.temperature"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.request.max_tokens"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.response.model"), "m");
  EXPECT_EQ(s.field("gen_ai.usage.output_tokens"), "8");
  EXPECT_EQ(s.field("gen_ai.usage.input_tokens"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.response.finish_reasons"), std::nullopt);
  EXPECT_EQ(s.field("gen_ai.response.id"), std::nullopt);
}

TEST(ChatSpan, DisabledWhenInfoSpansAreOff) {
  // The span is opened at info level, which a warn filter shuts out.
  LocalTrace trace("warn");
  provider::ModelConfig config;
  config.temperature = 0.2f;
  auto span = chat_span(trace.root, "prov", config, "s", "compaction");
  EXPECT_FALSE(span.is_enabled());
  ModelCallUsage usage;
  usage.model = "m";
  record_response_attributes(span, usage);
  // Assigning an empty span lets go of the old one, so anything it might still send on closing has
  // been sent before the capture is checked.
  span = log::Span();
  EXPECT_TRUE(trace.capture->take_spans().empty());
}

}  // namespace
}  // namespace tovan::state_machine::inference
