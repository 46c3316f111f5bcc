/*
 * Checks how a tool call's outcome is turned into telemetry: the JSON text made by
 * tool_output_json, and the span field that record_tool_call_result fills. Both tests feed in
 * protocol errors, results flagged as errors and plain successes; the second also varies the
 * capture setting and reads the finished span back from the log capture.
 */
#include <gtest/gtest.h>

#include "tovan/gen_ai_telemetry/span_attributes.hpp"
#include "tovan/log/log.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::gen_ai_telemetry {
namespace {

using conversation::Json;

conversation::CallToolResult text_result(std::string text, bool is_error) {
  conversation::CallToolResult r;
  r.content.push_back(conversation::TextContent{std::move(text), std::nullopt, std::nullopt});
  r.is_error = is_error;
  return r;
}

TEST(ToolOutputJson, StatusByOutcome) {
  EXPECT_EQ(tool_output_json(std::unexpected(conversation::ErrorData{-32603, "boom", std::nullopt})),
            R"({"status":"error","error":"-32603: boom"})");
  // The x delimiter is needed because the expected text contains a parenthesis followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(tool_output_json(std::unexpected(conversation::ErrorData{-32603, "boom", Json(7)})),
            R"x({"status":"error","error":"-32603: boom(7)"})x");
  const auto failed = Json::parse(tool_output_json(text_result("no", true)));
  EXPECT_EQ(failed["status"], "error");
  EXPECT_EQ(failed["value"]["content"][0]["text"], "no");
  const auto ok = Json::parse(tool_output_json(text_result("yes", false)));
  EXPECT_EQ(ok["status"], "success");
  EXPECT_EQ(ok["value"]["content"][0]["text"], "yes");
}

// The result is recorded only for a successful call and only while capture is on.
TEST(RecordToolCallResult, OnlySuccessesWithCaptureOn) {
  auto& capture = log_capture::LogCapture::get();
  auto recorded = [&](const char* capture_value, const ToolOutcome& outcome) {
    scoped_env::ScopedEnv env("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", capture_value);
    // Drops spans left by earlier calls, so that the count below covers this call's span alone.
    capture.take_spans();
    {
      // The field starts empty, and the span closes with the inner block, before the capture is
      // read.
      auto span = TOVAN_SPAN_IN(log::Context{}, log::Level::info, "tovan::agents::agent", "dispatch_tool_call",
                                {"gen_ai.tool.call.result", log::empty});
      record_tool_call_result(span, outcome);
    }
    auto spans = capture.take_spans();
    EXPECT_EQ(spans.size(), 1u);
    return spans.empty() ? std::nullopt : spans[0].field("gen_ai.tool.call.result");
  };
  auto ok = recorded("TRUE", text_result("yes", false));
  ASSERT_TRUE(ok);
  EXPECT_EQ(Json::parse(*ok)["content"][0]["text"], "yes");
  EXPECT_FALSE(recorded("TRUE", text_result("no", true)));
  EXPECT_FALSE(recorded("TRUE", std::unexpected(conversation::ErrorData{1, "x", std::nullopt})));
  // The value "1" does not turn capture on.
  EXPECT_FALSE(recorded("1", text_result("yes", false)));
  EXPECT_FALSE(recorded(nullptr, text_result("yes", false)));
}

}  // namespace
}  // namespace tovan::gen_ai_telemetry
