/*
 * Pins down how the Responses records are read from JSON, including the exact wording of the
 * errors. The error test runs a table in which a row pairs a reader for one record type with an
 * input and the expected message, or "ok". The other test reads valid input and looks at the
 * values kept, above all where absent, null and empty have to stay distinguishable. Both go
 * through read, which parses the text first and then converts the parsed value.
 */
#include <gtest/gtest.h>

#include "tovan/json/document.hpp"
#include "tovan/wire_formats/openai_responses.hpp"
#include "tovan/base/try.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

// The records are read from an already parsed value, as the stream and body readers do.
template <class T>
json::Result<T> read(std::string_view text) {
  auto value = json::parse(text);
  // Text that is not JSON is a mistake in the test itself, so it is reported here and not merely
  // as a differing error message.
  EXPECT_TRUE(value) << text;
  // A failed parse has to leave the function at this point, because the next line dereferences
  // value.
  TOVAN_TRY_VOID(value);
  return json::from_value<T>(*value);
}

// Drops the record and keeps the outcome as text. As the record type appears only as the template
// argument, the instantiations share one signature and fit the function pointer in Case.
template <class T>
std::string error_of(std::string_view text) {
  auto r = read<T>(text);
  return r ? "ok" : r.error().text();
}

// The record type of a row is hidden behind the read pointer, which allows one table to cover
// several record types.
struct Case {
  std::string (*read)(std::string_view);
  const char* text;
  // Full error text, or "ok" when the input must be accepted.
  const char* error;
};

TEST(ResponsesRecords, ReadingErrors) {
  const auto usage = &error_of<ResponseUsage>;
  const auto reasoning = &error_of<ResponseReasoningInfo>;
  const auto part = &error_of<ContentBlockPart>;
  const auto item = &error_of<ResponseOutputItemInfo>;
  // Metadata and the complete body differ in one rule seen below: metadata may come without
  // "output", whereas the body reports it as a missing field. In both, an output list that is
  // present has its items checked.
  const auto meta = &error_of<ResponseMetadata>;
  const auto body = &error_of<ResponsesApiResponse>;
  // A tool call in this block type must have "input", which holds any JSON value. In
  // ContentBlockPart the same kind carries "arguments", which must be a string.
  const auto block = &error_of<ResponseContentBlock>;
  // With several faults in one input, the expected message fixes which is reported. A wrong type
  // wins over a missing field: input_tokens "3" is named although total_tokens is absent too. Of
  // several missing fields one is named, so {} gives input_tokens and {"type":"message"} gives
  // role. The tag is settled before the members, so "bogus" is reported and not the number in
  // "text". Integer limits are tested one past the maximum: 2147483648 for i32 and
  // 9223372036854775808 for i64. Negative numbers and unknown members are accepted.
  const std::vector<Case> cases = {
      {usage, R"({})", "missing field `input_tokens`"},
      {usage, R"({"input_tokens":1})", "missing field `output_tokens`"},
      {usage, R"({"input_tokens":1,"output_tokens":2})", "missing field `total_tokens`"},
      {usage, R"({"input_tokens":"3","output_tokens":2})", R"(invalid type: string "3", expected i32)"},
      {usage, R"({"input_tokens":2147483648,"output_tokens":2,"total_tokens":3})",
       "invalid value: integer `2147483648`, expected i32"},
      {usage, R"({"input_tokens":1.5,"output_tokens":2,"total_tokens":3})",
       "invalid type: floating point `1.5`, expected i32"},
      {usage, R"("x")", R"(invalid type: string "x", expected struct ResponseUsage)"},
      {usage, R"([1,2,3])", "invalid type: sequence, expected struct ResponseUsage"},
      {usage, R"({"input_tokens":1,"output_tokens":2,"total_tokens":3,"input_tokens_details":5})",
       "invalid type: integer `5`, expected struct InputTokensDetails"},
      {usage, R"({"input_tokens":-1,"output_tokens":2,"total_tokens":3,"output_tokens_details":{"x":[1]}})", "ok"},
      {reasoning, R"({"effort":3})", "invalid type: integer `3`, expected a string"},
      {reasoning, R"({"effort":null,"summary":null})", "ok"},
      {part, R"({"type":"Output_Text","text":"a"})",
       "unknown variant `Output_Text`, expected one of `output_text`, `refusal`, `reasoning_text`, `tool_call`"},
      {part, R"({"text":5,"type":"bogus"})",
       "unknown variant `bogus`, expected one of `output_text`, `refusal`, `reasoning_text`, `tool_call`"},
      {part, R"({"type":null})", "invalid type: null, expected variant identifier"},
      {part, R"({"text":"a"})", "missing field `type`"},
      {part, "5", "invalid type: integer `5`, expected internally tagged enum ContentBlockPart"},
      {part, R"({"type":"output_text"})", "missing field `text`"},
      {part, R"({"type":"output_text","text":null})", "invalid type: null, expected a string"},
      {part, R"({"type":"output_text","text":"a","annotations":true})",
       "invalid type: boolean `true`, expected a sequence"},
      {part, R"({"type":"tool_call"})", "missing field `id`"},
      {part, R"({"type":"tool_call","id":"a","arguments":"{}"})", "missing field `name`"},
      {part, R"({"type":"tool_call","id":"a","name":"n","arguments":{}})", "invalid type: map, expected a string"},
      {part, R"({"type":"refusal","refusal":"No","text":"x","more":{"a":1}})", "ok"},
      {item, R"({"type":"message","content":[]})", "missing field `role`"},
      {item, R"({"type":"message"})", "missing field `role`"},
      {item, R"({"type":"message","role":"assistant"})", "missing field `content`"},
      {item, R"({"type":"message","role":"assistant","content":null})", "invalid type: null, expected a sequence"},
      {item, R"({"type":"function_call"})", "missing field `name`"},
      {item, R"({"type":"function_call","name":"f","arguments":{}})", "invalid type: map, expected a string"},
      {item, R"({"type":"reasoning","summary":null})", "invalid type: null, expected a sequence"},
      {item, R"({"type":"reasoning","summary":[{"type":"summary_text"}]})", "missing field `text`"},
      {item, R"({"type":"web_search_call","id":"w"})",
       "unknown variant `web_search_call`, expected one of `reasoning`, `message`, `function_call`"},
      {item, R"(["message","assistant",[]])",
       "invalid type: sequence, expected internally tagged enum ResponseOutputItemInfo"},
      {item, R"({"type":"message","role":"assistant","content":[{"type":"nope"}]})",
       "unknown variant `nope`, expected one of `output_text`, `refusal`, `reasoning_text`, `tool_call`"},
      {meta, R"({})", "missing field `id`"},
      {meta, R"({"object":"response","created_at":1,"status":"s"})", "missing field `id`"},
      {meta, R"({"id":"r","object":"response","created_at":1,"status":"s"})", "missing field `model`"},
      {meta, R"({"id":"r","object":"response","created_at":1.5,"status":"s","model":"m"})",
       "invalid type: floating point `1.5`, expected i64"},
      {meta, R"({"id":"r","object":"response","created_at":9223372036854775808,"status":"s","model":"m"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {meta, R"({"id":"r","object":"response","created_at":-5,"status":"s","model":"m","output":null})",
       "invalid type: null, expected a sequence"},
      {meta, R"({"id":"r","object":"o","created_at":1,"status":"s","model":"m","output":[{"type":"x"}]})",
       "unknown variant `x`, expected one of `reasoning`, `message`, `function_call`"},
      {meta, R"({"id":7})", "invalid type: integer `7`, expected a string"},
      {meta, R"("r")", R"(invalid type: string "r", expected struct ResponseMetadata)"},
      {body, R"({"id":"r","object":"response","created_at":1,"status":"completed","model":"m"})",
       "missing field `output`"},
      {body, R"({"object":"response","created_at":1,"status":"completed","output":[]})", "missing field `id`"},
      {body, R"({"id":"r","object":"o","created_at":1,"status":"c","model":"m","output":[{"type":1}]})",
       "invalid type: integer `1`, expected variant identifier"},
      {body, R"({"id":"r","object":"o","created_at":1,"status":"c","model":"m","output":[{"type":"web_search_call"}]})",
       "unknown variant `web_search_call`, expected one of `reasoning`, `message`, `function_call`"},
      {body, "[]", "invalid type: sequence, expected struct ResponsesApiResponse"},
      {block, R"({"type":"tool_call","id":"t","name":"n"})", "missing field `input`"},
      {block, R"({"type":"tool_call","name":"n"})", "missing field `id`"},
      {block, R"({"type":"output_text","text":"a","logprobs":5})", "ok"},
      {block, "true", "invalid type: boolean `true`, expected internally tagged enum ResponseContentBlock"},
  };
  // The input is printed on a mismatch because many rows share the same expected message.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(ResponsesRecords, OptionalMembersAndKeptValues) {
  // A null inside the details leaves the details present with an empty member. A null in place of
  // the details, as in the next input, leaves no details at all.
  auto usage = read<ResponseUsage>(
      R"({"input_tokens":5,"output_tokens":2,"total_tokens":7,"input_tokens_details":{"cached_tokens":null}})");
  ASSERT_TRUE(usage);
  ASSERT_TRUE(usage->input_tokens_details);
  EXPECT_EQ(usage->input_tokens_details->cached_tokens, std::nullopt);
  auto no_details = read<ResponseUsage>(R"({"input_tokens":5,"output_tokens":2,"total_tokens":7,"input_tokens_details":null})");
  ASSERT_TRUE(no_details);
  EXPECT_FALSE(no_details->input_tokens_details);

  // The tag may stand last; an empty list and no list differ; elements of any kind are kept.
  auto part = read<ContentBlockPart>(R"({"text":"Hi","annotations":[{"u":1},3,null],"logprobs":null,"type":"output_text"})");
  ASSERT_TRUE(part);
  const auto& text = std::get<ContentBlockPart::OutputText>(part->value);
  EXPECT_EQ(text.text, "Hi");
  ASSERT_TRUE(text.annotations);
  // Dumping the whole list checks that the object, the number and the null all survive in order,
  // without conversion to a common type.
  EXPECT_EQ(Json(*text.annotations).dump(), R"([{"u":1},3,null])");
  EXPECT_FALSE(text.logprobs);
  auto empty = read<ContentBlockPart>(R"({"type":"output_text","text":"Hi","annotations":[]})");
  ASSERT_TRUE(empty);
  // An optional without a value never equals a vector, so this comparison also proves that the
  // list is present and not just that it has no elements.
  EXPECT_EQ(std::get<ContentBlockPart::OutputText>(empty->value).annotations, std::vector<Json>{});

  // A repeated key reaches the record once, with its last value.
  auto repeated = read<ContentBlockPart>(R"({"type":"output_text","text":"a","text":"b"})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(std::get<ContentBlockPart::OutputText>(repeated->value).text, "b");

  // One input covers several lenient rules: a negative creation time is kept, the later of two
  // "status" values wins, a null usage reads as absent, a missing output gives an empty list and
  // the unknown "extra" is skipped.
  auto meta = read<ResponseMetadata>(
      R"({"id":"r","object":"response","created_at":-5,"status":"a","status":"b","model":"m","usage":null,"extra":{}})");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->created_at, -5);
  EXPECT_EQ(meta->status, "b");
  EXPECT_TRUE(meta->output.empty());
  EXPECT_FALSE(meta->usage);

  // Neither identifier is required at this stage: null and absent both read as no value. The
  // failure for a call without any identifier comes later, when the items are converted into
  // message content.
  auto call = read<ResponseOutputItemInfo>(R"({"call_id":null,"name":"f","arguments":"{}","type":"function_call"})");
  ASSERT_TRUE(call);
  const auto& fc = std::get<ResponseOutputItemInfo::FunctionCall>(call->value);
  EXPECT_FALSE(fc.call_id);
  EXPECT_FALSE(fc.id);
  // Leaving "summary" out is allowed and gives an empty list, although an explicit null is
  // rejected in the table above.
  auto reasoning = read<ResponseOutputItemInfo>(R"({"type":"reasoning","id":"rs"})");
  ASSERT_TRUE(reasoning);
  EXPECT_TRUE(std::get<ResponseOutputItemInfo::Reasoning>(reasoning->value).summary.empty());

  // The first input lists b before a to show that member order is kept rather than sorted. The
  // second is an explicit null, which is stored as a null value, while a tool call with no "input"
  // member fails to read.
  auto body = read<ResponsesApiResponse>(
      R"({"id":"r","object":"response","created_at":1,"status":"completed","model":"m","incomplete_details":{"reason":"x"},)"
      R"("output":[{"type":"message","role":"assistant","content":[{"type":"tool_call","id":"t","name":"n","input":{"b":1,"a":2}},)"
      R"({"type":"tool_call","id":"u","name":"n","input":null}]}],"reasoning":null,"usage":null})");
  ASSERT_TRUE(body);
  const auto& msg = std::get<ResponseOutputItem::Message>(body->output.at(0).value);
  EXPECT_EQ(std::get<ResponseContentBlock::ToolCall>(msg.content.at(0).value).input.dump(), R"({"b":1,"a":2})");
  EXPECT_TRUE(std::get<ResponseContentBlock::ToolCall>(msg.content.at(1).value).input.is_null());
}

}  // namespace
}  // namespace tovan::wire_formats::openai_responses
