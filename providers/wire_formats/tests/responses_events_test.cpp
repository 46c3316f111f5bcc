/*
 * Checks how one data payload of a Responses stream is decoded by handle_stream_event. There are
 * three outcomes: an error, success without an event for payloads this reader does not handle, and
 * a typed event held in a variant. outcome folds these into one string so a table can cover them
 * all, and decode_error builds the full error text for the failing rows. The second test then
 * opens single events and checks the fields they keep.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using Event = ResponsesStreamEvent;

// "skip", "error <text>", or the index of the decoded variant.
std::string outcome(std::string_view data) {
  auto r = handle_stream_event(data);
  if (!r) {
    // Decode failures are reported as network errors, so the kind is checked here for every
    // failing row.
    EXPECT_EQ(r.error().kind, ProviderErrorKind::NetworkError);
    return "error " + r.error().details;
  }
  // The outer result says whether decoding worked and the inner one whether there was an event, so
  // both must be tested before the value is read.
  if (!*r) return "skip";
  // Looks the name up by variant index, so type_names must list the names in the same order as the
  // variant's alternatives.
  return std::string(Event::type_names().at((*r)->value.index()));
}

// The error repeats the whole payload after the parser's message, which is why the failing inputs
// below are named constants used twice in their rows.
std::string decode_error(std::string_view reader, std::string_view data) {
  return "error Stream decode error: Failed to parse Responses stream event: " + std::string(reader) + ": " +
         std::string(data);
}

TEST(ResponsesEvents, DecodesSkipsAndFails) {
  const std::string created_no_seq = R"({"type":"response.created"})";
  const std::string delta_short = R"({"type":"response.output_text.delta","sequence_number":1,"output_index":0})";
  // One more than the largest 32-bit signed value, so the number is rejected rather than wrapped.
  const std::string big_seq = R"({"type":"keepalive","sequence_number":2147483648})";
  const std::string null_item = R"({"type":"response.refusal.done","sequence_number":1,"item_id":null})";
  const std::string null_seq = R"({"type":"response.output_item.done","sequence_number":null})";
  // The key itself is missing here; the table also has a row where "error" is present but null,
  // and that one decodes.
  const std::string failed_no_error = R"({"type":"response.failed","sequence_number":1,"response":{"id":"r"}})";
  const std::string bad_response =
      R"({"type":"response.completed","sequence_number":1,"response":{"id":"r","object":"o","created_at":1,"status":"s"}})";
  // Whether sequence_number may be missing or null depends on the event: keepalive accepts both,
  // response.created needs the key and response.output_item.done rejects null. Unknown extra keys
  // and any key order are accepted. Valid JSON that is not an object, or whose type is absent,
  // unknown or not a string, is skipped, while text that is not valid JSON is an error. Column 22
  // is the stray x after the 20-character object and a space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"keepalive"})", "keepalive"},
      {R"({"type":"keepalive","sequence_number":null})", "keepalive"},
      {R"({"sequence_number":3,"type":"error","error":{"code":"x"}})", "error"},
      {R"({"type":"response.failed","sequence_number":1,"error":null})", "response.failed"},
      {R"({"type":"response.refusal.delta","sequence_number":1,"item_id":"i","output_index":-1,"content_index":0,)"
       R"("delta":"d","obfuscation":"o","logprobs":[]})",
       "response.refusal.delta"},
      {R"({"item_id":"i","output_index":0,"content_index":0,"sequence_number":1,"text":"t","type":"response.output_text.done"})",
       "response.output_text.done"},
      {R"({"type":"response.function_call_arguments.delta","sequence_number":1,"item_id":"i","output_index":0,"delta":"{"})",
       "response.function_call_arguments.delta"},
      // Payloads that name no event of this reader are skipped.
      {R"({"type":"response.reasoning_summary_text.delta","delta":"x"})", "skip"},
      {R"({"delta":"x"})", "skip"},
      {R"({"type":5})", "skip"},
      {R"([{"type":"keepalive"}])", "skip"},
      {"5", "skip"},
      {"x", decode_error("expected value at line 1 column 1", "x")},
      {R"({"type":"keepalive"} x)", decode_error("trailing characters at line 1 column 22", R"({"type":"keepalive"} x)")},
      {created_no_seq, decode_error("missing field `sequence_number`", created_no_seq)},
      {delta_short, decode_error("missing field `item_id`", delta_short)},
      {big_seq, decode_error("invalid value: integer `2147483648`, expected i32", big_seq)},
      {null_item, decode_error("invalid type: null, expected a string", null_item)},
      {null_seq, decode_error("invalid type: null, expected i32", null_seq)},
      {failed_no_error, decode_error("missing field `error`", failed_no_error)},
      {bad_response, decode_error("missing field `model`", bad_response)},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(outcome(data), expected) << data;
}

TEST(ResponsesEvents, KeepsTheFieldsReadersUse) {
  auto keep = handle_stream_event(R"({"type":"keepalive","sequence_number":7})");
  // Checks both layers, since the next line dereferences both.
  ASSERT_TRUE(keep && *keep);
  EXPECT_EQ(std::get<Event::Keepalive>((*keep)->value).sequence_number, 7);

  auto delta = handle_stream_event(
      R"({"type":"response.output_text.delta","sequence_number":4,"item_id":"msg_1","output_index":0,)"
      R"("content_index":0,"delta":"Hel","logprobs":[{"token":"Hel","logprob":-0.1}]})");
  ASSERT_TRUE(delta && *delta);
  const auto& d = std::get<Event::OutputTextDelta>((*delta)->value);
  EXPECT_EQ(d.delta, "Hel");
  EXPECT_EQ(d.item_id, "msg_1");
  ASSERT_TRUE(d.logprobs);
  EXPECT_EQ(Json(*d.logprobs).dump(), R"([{"token":"Hel","logprob":-0.1}])");
  EXPECT_FALSE(d.obfuscation);

  auto error = handle_stream_event(R"({"type":"error","error":{"message":"bad","code":429}})");
  ASSERT_TRUE(error && *error);
  // An error event needs no sequence number, and its body is kept as raw JSON, so a numeric code
  // stays a number.
  EXPECT_EQ(std::get<Event::Error>((*error)->value).error.dump(), R"({"message":"bad","code":429})");

  auto done = handle_stream_event(
      R"({"type":"response.output_item.done","sequence_number":9,"output_index":1,)"
      R"("item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"shell","arguments":"{\"cmd\":\"ls\"}","status":"completed"}})");
  ASSERT_TRUE(done && *done);
  const auto& item = std::get<Event::OutputItemDone>((*done)->value);
  EXPECT_EQ(item.output_index, 1);
  // The item is a variant of its own inside the event, chosen by the inner "type".
  const auto& call = std::get<ResponseOutputItemInfo::FunctionCall>(item.item.value);
  EXPECT_EQ(call.call_id, "call_1");
  // Only the outer JSON escaping is undone; the arguments stay a string that the caller still has
  // to parse.
  EXPECT_EQ(call.arguments, R"({"cmd":"ls"})");
}

}  // namespace
}  // namespace tovan::wire_formats::openai_responses
