/*
 * Pins the JSON text that encode_headless_event gives for message, notification, error and
 * complete events. Apart from the last check, whole strings are compared, so key order, spelling
 * and the choice between null and an absent key are all part of what is tested.
 */
#include "tovan/cli_session/headless_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tovan::cli_session {
namespace {

using conversation::Json;

TEST(HeadlessEventTest, EncodedForms) {
  Message empty = Message::assistant().with_id("m").with_created(3);
  EXPECT_EQ(encode_headless_event(MessageEvent{empty}),
            R"({"type":"message","message":{"id":"m","role":"assistant","created":3,"content":[],"metadata":{"userVisible":true,"agentVisible":true}}})");
  // The input holds a real line break; inside the raw string the same two characters are a
  // backslash and an n, the JSON escape.
  EXPECT_EQ(encode_headless_event(NotificationEvent{"ext", HeadlessLog{"line\nnext"}}),
            R"({"type":"notification","extension_id":"ext","log":{"message":"line\nnext"}})");
  EXPECT_EQ(encode_headless_event(NotificationEvent{"ext", HeadlessProgress{0.5, {}, {}}}),
            R"({"type":"notification","extension_id":"ext","progress":{"progress":0.5,"total":null,"message":null}})");
  EXPECT_EQ(encode_headless_event(NotificationEvent{"ext", HeadlessProgress{1, 2.0, "half"}}),
            R"({"type":"notification","extension_id":"ext","progress":{"progress":1.0,"total":2.0,"message":"half"}})");
  EXPECT_EQ(encode_headless_event(ErrorEvent{"boom"}), R"({"type":"error","error":"boom"})");
  EXPECT_EQ(encode_headless_event(CompleteEvent{}), R"({"type":"complete","total_tokens":null})");
  // The empty fourth field leaves no key at all, while the infinite cost, which JSON cannot
  // express, is written as null.
  UsageTotals totals{30, 10, 20, {}, 4, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(encode_headless_event(CompleteEvent{totals}),
            R"({"type":"complete","total_tokens":30,"input_tokens":10,"output_tokens":20,"cache_write_input_tokens":4,"cost_usd":null})");

  // A priority stored as 0.1 is written with its single-precision digits.
  Message annotated = Message::user().with_created(1).with_content(
      conversation::TextContent{"x", {}, conversation::Annotations{{}, 0.1f, {}}});
  // Widened to double first, 0.1f would come out as 0.10000000149011612.
  EXPECT_THAT(encode_headless_event(MessageEvent{annotated}), ::testing::HasSubstr(R"("priority":0.1})"));
}

}  // namespace
}  // namespace tovan::cli_session
