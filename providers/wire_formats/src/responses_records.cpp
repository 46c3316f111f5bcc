/*
 * Decodes the records of the Responses API from JSON nodes into typed structs. Plain records read
 * their named fields through an ObjectReader, while items and content parts first resolve a "type"
 * tag that selects the variant. Larger records pull in the smaller ones through the reader's typed
 * field calls, so a response is decoded from the top down. Two families exist side by side:
 * ResponseMetadata with its item infos for stream events, and ResponsesApiResponse for complete
 * answers. In each from_json the reader's finish() comes last and yields either the record or the
 * error.
 */
#include <array>

#include "tovan/base/try.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/json/variant.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::wire_formats::openai_responses {

namespace {

using json::Node;
using json::ObjectReader;
using json::Result;

// The array form of the records is not part of what servers send; refusing it keeps one shape.
constexpr json::RecordForm kObjectOnly{.positional = false};

// Positions in these two lists are the case numbers of the switches below, and the last entry of
// each is handled by `default`. Reordering a list without its switches would read one kind with
// the fields of another.
constexpr std::array<std::string_view, 3> kItemTypes{"reasoning", "message", "function_call"};
constexpr std::array<std::string_view, 4> kPartTypes{"output_text", "refusal", "reasoning_text", "tool_call"};

// The tag of an object; an array is refused like any other non-object.
Result<json::Tagged> tagged(const Node& node, std::string_view expecting, json::Names names) {
  // `expecting` names the type being read in the error, so a wrong shape can be traced to its
  // record.
  if (node.is_array()) return std::unexpected(node.invalid_type(expecting));
  return json::read_tagged(node, "type", expecting, names);
}

// One reader for both families of output items. They share the tags and field names and differ in
// the type of their content parts, which `Block` supplies. The two label arguments name the
// variant being read.
template <class Out, class Item, class Message, class Block>
Result<Out> read_output_item(const Node& node, std::string_view expecting, std::string_view message_fields,
                             std::string_view call_fields) {
  TOVAN_TRY(auto tag, tagged(node, expecting, kItemTypes));
  switch (tag.variant) {
    case 0: {
      ObjectReader r = tag.fields("struct variant Reasoning");
      typename Item::Reasoning out;
      out.id = r.optional<std::string>("id");
      // A reasoning item without a summary gets an empty list, so it is still valid and merely has
      // no summary text to offer.
      out.summary = r.defaulted<std::vector<SummaryText>>("summary", {});
      // The fields are finished as the variant's own struct first, and TOVAN_TRY returns early on
      // failure, so only a complete variant is wrapped into `Out`.
      TOVAN_TRY(auto done, r.finish(std::move(out)));
      return Out{std::move(done)};
    }
    case 1: {
      ObjectReader r = tag.fields(message_fields);
      Message out;
      out.id = r.optional<std::string>("id");
      out.status = r.optional<std::string>("status");
      // A message must state its role and content, while its id and status may be missing.
      out.role = r.required<std::string>("role");
      out.content = r.required<std::vector<Block>>("content");
      TOVAN_TRY(auto done, r.finish(std::move(out)));
      return Out{std::move(done)};
    }
    // Handles "function_call", the last entry of kItemTypes.
    default: {
      ObjectReader r = tag.fields(call_fields);
      typename Item::FunctionCall out;
      out.id = r.optional<std::string>("id");
      out.status = r.optional<std::string>("status");
      // Both identifiers are optional at this stage. The conversion to a message needs at least
      // one of them and reports the error if neither came.
      out.call_id = r.optional<std::string>("call_id");
      out.name = r.required<std::string>("name");
      // The arguments are kept as the text that was sent. They are not parsed here, so broken JSON
      // inside them does not fail the decoding of the item.
      out.arguments = r.required<std::string>("arguments");
      TOVAN_TRY(auto done, r.finish(std::move(out)));
      return Out{std::move(done)};
    }
  }
}

}  // namespace

Result<InputTokensDetails> InputTokensDetails::from_json(const Node& node) {
  ObjectReader r(node, "struct InputTokensDetails", kObjectOnly);
  InputTokensDetails out;
  // An absent count stays empty and is not turned into zero.
  out.cached_tokens = r.optional<std::int32_t>("cached_tokens");
  return r.finish(std::move(out));
}

// The three totals are required once a usage object is there, so one that lacks any of them is an
// error. The records that hold usage read it as optional, so leaving it out altogether is fine.
Result<ResponseUsage> ResponseUsage::from_json(const Node& node) {
  ObjectReader r(node, "struct ResponseUsage", kObjectOnly);
  ResponseUsage out;
  out.input_tokens = r.required<std::int32_t>("input_tokens");
  out.output_tokens = r.required<std::int32_t>("output_tokens");
  out.total_tokens = r.required<std::int32_t>("total_tokens");
  out.input_tokens_details = r.optional<InputTokensDetails>("input_tokens_details");
  return r.finish(std::move(out));
}

Result<ResponseReasoningInfo> ResponseReasoningInfo::from_json(const Node& node) {
  ObjectReader r(node, "struct ResponseReasoningInfo", kObjectOnly);
  ResponseReasoningInfo out;
  out.effort = r.optional<std::string>("effort");
  out.summary = r.optional<std::string>("summary");
  return r.finish(std::move(out));
}

// The reason is what is_output_limit_incomplete compares later; a missing one is accepted here and
// simply does not match there.
Result<ResponseIncompleteDetails> ResponseIncompleteDetails::from_json(const Node& node) {
  ObjectReader r(node, "struct ResponseIncompleteDetails", kObjectOnly);
  ResponseIncompleteDetails out;
  out.reason = r.optional<std::string>("reason");
  return r.finish(std::move(out));
}

Result<SummaryText> SummaryText::from_json(const Node& node) {
  ObjectReader r(node, "struct SummaryText", kObjectOnly);
  SummaryText out;
  out.text = r.required<std::string>("text");
  return r.finish(std::move(out));
}

// Reads one content part of a streamed item. The case number is the tag's position in kPartTypes,
// so "refusal", at position 1, is read by case 1.
Result<ContentBlockPart> ContentBlockPart::from_json(const Node& node) {
  TOVAN_TRY(auto tag, tagged(node, "internally tagged enum ContentBlockPart", kPartTypes));
  ContentBlockPart out;
  switch (tag.variant) {
    case 0: {
      ObjectReader r = tag.fields("struct variant ContentBlockPart::OutputText");
      OutputText v;
      v.text = r.required<std::string>("text");
      v.annotations = r.optional<std::vector<Json>>("annotations");
      v.logprobs = r.optional<std::vector<Json>>("logprobs");
      // The variant is stored before finish() because `out` is moved into that call; anything set
      // afterwards would be lost.
      out.value = std::move(v);
      return r.finish(std::move(out));
    }
    case 1: {
      ObjectReader r = tag.fields("struct variant ContentBlockPart::Refusal");
      out.value = Refusal{r.required<std::string>("refusal")};
      return r.finish(std::move(out));
    }
    case 2: {
      ObjectReader r = tag.fields("struct variant ContentBlockPart::ReasoningText");
      out.value = ReasoningText{r.required<std::string>("text")};
      return r.finish(std::move(out));
    }
    // Here a tool call has its arguments as a string, unlike the block of a complete response,
    // which has an "input" value of JSON.
    default: {
      ObjectReader r = tag.fields("struct variant ContentBlockPart::ToolCall");
      ToolCall v;
      v.id = r.required<std::string>("id");
      v.name = r.required<std::string>("name");
      v.arguments = r.required<std::string>("arguments");
      out.value = std::move(v);
      return r.finish(std::move(out));
    }
  }
}

Result<ContentBlockPart> ContentBlockPart::from_json_value(const Json& value) { return from_json(Node(value)); }

// Binds the shared item reader to the streaming family, whose messages hold ContentBlockPart
// entries.
Result<ResponseOutputItemInfo> ResponseOutputItemInfo::from_json(const Node& node) {
  return read_output_item<ResponseOutputItemInfo, ResponseOutputItemInfo, ResponseOutputItemInfo::Message,
                          ContentBlockPart>(node, "internally tagged enum ResponseOutputItemInfo",
                                            "struct variant ResponseOutputItemInfo::Message",
                                            "struct variant ResponseOutputItemInfo::FunctionCall");
}

// The response record carried by stream events. Identity, status and model are required, while the
// rest may be missing because the same record serves events from the start of a response to its
// end.
Result<ResponseMetadata> ResponseMetadata::from_json(const Node& node) {
  ObjectReader r(node, "struct ResponseMetadata", kObjectOnly);
  ResponseMetadata out;
  out.id = r.required<std::string>("id");
  out.object = r.required<std::string>("object");
  out.created_at = r.required<std::int64_t>("created_at");
  out.status = r.required<std::string>("status");
  out.model = r.required<std::string>("model");
  // A missing list is read as no items, whereas ResponsesApiResponse treats it as an error.
  out.output = r.defaulted<std::vector<ResponseOutputItemInfo>>("output", {});
  out.usage = r.optional<ResponseUsage>("usage");
  out.reasoning = r.optional<ResponseReasoningInfo>("reasoning");
  // Together with the status this tells why an answer stopped early; the record for complete
  // answers does not read it.
  out.incomplete_details = r.optional<ResponseIncompleteDetails>("incomplete_details");
  return r.finish(std::move(out));
}

// Uses the same four tags as ContentBlockPart for the blocks of a complete response. Output text
// is read without log probabilities here.
Result<ResponseContentBlock> ResponseContentBlock::from_json(const Node& node) {
  TOVAN_TRY(auto tag, tagged(node, "internally tagged enum ResponseContentBlock", kPartTypes));
  ResponseContentBlock out;
  switch (tag.variant) {
    case 0: {
      ObjectReader r = tag.fields("struct variant ResponseContentBlock::OutputText");
      OutputText v;
      v.text = r.required<std::string>("text");
      v.annotations = r.optional<std::vector<Json>>("annotations");
      out.value = std::move(v);
      return r.finish(std::move(out));
    }
    case 1: {
      ObjectReader r = tag.fields("struct variant ResponseContentBlock::Refusal");
      out.value = Refusal{r.required<std::string>("refusal")};
      return r.finish(std::move(out));
    }
    case 2: {
      ObjectReader r = tag.fields("struct variant ResponseContentBlock::ReasoningText");
      out.value = ReasoningText{r.required<std::string>("text")};
      return r.finish(std::move(out));
    }
    default: {
      ObjectReader r = tag.fields("struct variant ResponseContentBlock::ToolCall");
      ToolCall v;
      v.id = r.required<std::string>("id");
      v.name = r.required<std::string>("name");
      // Any JSON value is taken as the input. Whether it is an object is settled later, when
      // tool_request builds the call.
      v.input = r.required<Json>("input");
      out.value = std::move(v);
      return r.finish(std::move(out));
    }
  }
}

// The same item reader bound to the complete-response family, with ResponseContentBlock as the
// content of its messages.
Result<ResponseOutputItem> ResponseOutputItem::from_json(const Node& node) {
  return read_output_item<ResponseOutputItem, ResponseOutputItem, ResponseOutputItem::Message, ResponseContentBlock>(
      node, "internally tagged enum ResponseOutputItem", "struct variant ResponseOutputItem::Message",
      "struct variant ResponseOutputItem::FunctionCall");
}

// Reads the answer that response_to_message converts.
Result<ResponsesApiResponse> ResponsesApiResponse::from_json(const Node& node) {
  ObjectReader r(node, "struct ResponsesApiResponse", kObjectOnly);
  ResponsesApiResponse out;
  out.id = r.required<std::string>("id");
  out.object = r.required<std::string>("object");
  out.created_at = r.required<std::int64_t>("created_at");
  out.status = r.required<std::string>("status");
  out.model = r.required<std::string>("model");
  // Required, so a body without an output list fails to decode instead of passing for an empty
  // answer. An empty list is still accepted.
  out.output = r.required<std::vector<ResponseOutputItem>>("output");
  out.reasoning = r.optional<ResponseReasoningInfo>("reasoning");
  out.usage = r.optional<ResponseUsage>("usage");
  return r.finish(std::move(out));
}

}  // namespace tovan::wire_formats::openai_responses
