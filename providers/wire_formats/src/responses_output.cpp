/*
 * Turns decoded Responses API output into message content, from the items gathered during a stream
 * or from a complete response. Both paths walk the items in order and use the same helpers, which
 * clean text and tool calls before adding them. One set of seen call identifiers spans each
 * conversion, and the first bad tool call fails the whole of it. The remaining functions tell
 * whether an answer stopped at its token limit and build the usage record of a stream.
 */
#include "tovan/conversation/sanitize.hpp"
#include "tovan/wire_formats/openai_responses.hpp"
#include "tovan/wire_formats/openai_responses_request.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using conversation::MessageContent;
using Content = std::vector<MessageContent>;
using Failure = std::unexpected<std::string>;

constexpr const char* kMissingCallId = "Responses function_call output missing call_id and id";

// The identifier is checked before the arguments, so a clash of identifiers is the error
// reported when both are wrong.
std::expected<MessageContent, std::string> tool_request(std::string_view id, std::string_view name,
                                                        std::expected<Json, std::string> (*arguments)(Json), Json raw,
                                                        ToolCallIds& seen) {
  // `seen` is shared by all calls of one conversion, so a clash is noticed across items as well as
  // within one message.
  auto clean_id = sanitize_tool_call_id(id, seen);
  if (!clean_id) return Failure(std::move(clean_id.error()));
  auto args = arguments(std::move(raw));
  if (!args) return Failure(std::move(args.error()));
  conversation::CallToolRequestParams call;
  call.name = conversation::strip_unicode_tags(name);
  // Arguments that come back as something other than an object, such as [1,2], are replaced by an
  // empty object, so the request always holds an object.
  call.arguments = args->is_object() ? std::move(*args) : Json::object();
  return conversation::tool_request_content(std::move(*clean_id), std::move(call));
}

// Expects a JSON string, since get_ref throws on any other type; the callers wrap a std::string in
// Json for this. Taking Json gives it the same signature as sanitize_tool_arguments, so that
// tool_request can use either.
std::expected<Json, std::string> parse_text_arguments(Json text) {
  return parse_tool_arguments(text.get_ref<const std::string&>());
}

std::expected<MessageContent, std::string> call_request(const std::optional<std::string>& call_id,
                                                        const std::optional<std::string>& id, std::string_view name,
                                                        std::string arguments, ToolCallIds& seen) {
  // The call id is preferred and the item's own id is only the fallback. The choice depends on
  // presence, so an empty call id is still the one used.
  const std::optional<std::string>& key = call_id ? call_id : id;
  if (!key) return Failure(kMissingCallId);
  return tool_request(*key, name, &parse_text_arguments, Json(std::move(arguments)), seen);
}

// Text is tested after cleaning, so a block whose characters were all removed adds nothing instead
// of an empty entry.
void add_text(Content& out, std::string_view text) {
  std::string clean = conversation::sanitize_unicode_text(text);
  if (!clean.empty()) out.push_back(conversation::text_content(std::move(clean)));
}

void add_thinking(Content& out, std::string_view text) {
  std::string clean = conversation::sanitize_unicode_text(text);
  if (!clean.empty()) out.push_back(conversation::thinking_content(std::move(clean), ""));
}

// The summary pieces are handed over together and give at most one thinking entry.
void add_summary(Content& out, const std::vector<SummaryText>& summary) {
  std::vector<std::string> texts;
  texts.reserve(summary.size());
  for (const auto& s : summary) texts.push_back(s.text);
  if (auto thinking = reasoning_summary_to_thinking(texts)) out.push_back(std::move(*thinking));
}

}  // namespace

// With `text_streamed` set, text and refusals are left out, because adding them again would repeat
// what was already streamed. Reasoning and tool calls are added either way. The items are taken by
// value so that argument strings can be moved out of them.
std::expected<Content, std::string> output_to_message(std::vector<ResponseOutputItemInfo> items, bool text_streamed) {
  Content out;
  ToolCallIds seen;
  for (auto& item : items) {
    if (auto* reasoning = std::get_if<ResponseOutputItemInfo::Reasoning>(&item.value)) {
      add_summary(out, reasoning->summary);
    } else if (auto* message = std::get_if<ResponseOutputItemInfo::Message>(&item.value)) {
      for (auto& part : message->content) {
        if (auto* text = std::get_if<ContentBlockPart::OutputText>(&part.value)) {
          if (!text_streamed) add_text(out, text->text);
        } else if (auto* refusal = std::get_if<ContentBlockPart::Refusal>(&part.value)) {
          if (!text_streamed) add_text(out, refusal->refusal);
        } else if (auto* reasoning_text = std::get_if<ContentBlockPart::ReasoningText>(&part.value)) {
          add_thinking(out, reasoning_text->text);
        } else {
          // The last branch takes the remaining kind for granted: std::get throws if the part
          // holds anything else, so a new kind of part needs its own branch above.
          auto& call = std::get<ContentBlockPart::ToolCall>(part.value);
          auto request = tool_request(call.id, call.name, &parse_text_arguments, Json(std::move(call.arguments)), seen);
          if (!request) return Failure(std::move(request.error()));
          out.push_back(std::move(*request));
        }
      }
    } else {
      auto& call = std::get<ResponseOutputItemInfo::FunctionCall>(item.value);
      auto request = call_request(call.call_id, call.id, call.name, std::move(call.arguments), seen);
      if (!request) return Failure(std::move(request.error()));
      out.push_back(std::move(*request));
    }
  }
  return out;
}

// Follows the same order and rules as output_to_message, but includes text every time and copies
// from the response, which is const here. The message takes the response's id.
std::expected<conversation::Message, std::string> response_to_message(const ResponsesApiResponse& response) {
  Content out;
  ToolCallIds seen;
  for (const auto& item : response.output) {
    if (const auto* reasoning = std::get_if<ResponseOutputItem::Reasoning>(&item.value)) {
      add_summary(out, reasoning->summary);
    } else if (const auto* message = std::get_if<ResponseOutputItem::Message>(&item.value)) {
      for (const auto& block : message->content) {
        if (const auto* text = std::get_if<ResponseContentBlock::OutputText>(&block.value)) {
          add_text(out, text->text);
        } else if (const auto* refusal = std::get_if<ResponseContentBlock::Refusal>(&block.value)) {
          add_text(out, refusal->refusal);
        } else if (const auto* reasoning_text = std::get_if<ResponseContentBlock::ReasoningText>(&block.value)) {
          add_thinking(out, reasoning_text->text);
        } else {
          const auto& call = std::get<ResponseContentBlock::ToolCall>(block.value);
          // A tool call inside a message carries its input as JSON, so it is sanitized directly.
          // The arguments of a separate function_call item are text and go through call_request to
          // be parsed first.
          auto request = tool_request(call.id, call.name, &sanitize_tool_arguments, call.input, seen);
          if (!request) return Failure(std::move(request.error()));
          out.push_back(std::move(*request));
        }
      }
    } else {
      const auto& call = std::get<ResponseOutputItem::FunctionCall>(item.value);
      auto request = call_request(call.call_id, call.id, call.name, call.arguments, seen);
      if (!request) return Failure(std::move(request.error()));
      out.push_back(std::move(*request));
    }
  }
  conversation::Message m = conversation::Message::assistant();
  m.id = response.id;
  m.content = std::move(out);
  return m;
}

// Needs the status "incomplete" as well as a matching reason. An incomplete response without
// details, or with another reason, does not count as having reached the limit.
bool is_output_limit_incomplete(std::string_view status, const std::optional<ResponseIncompleteDetails>& details) {
  if (status != "incomplete" || !details || !details->reason) return false;
  return *details->reason == "max_tokens" || *details->reason == "max_output_tokens";
}

ProviderUsage stream_usage(const ResponseMetadata& response, const std::optional<std::string>& model,
                           std::string finish_reason) {
  ProviderUsage out;
  // A model given by the caller wins over the one the response names.
  out.model = model ? *model : response.model;
  if (response.usage) {
    out.usage.input_tokens = response.usage->input_tokens;
    out.usage.output_tokens = response.usage->output_tokens;
    out.usage.total_tokens = response.usage->total_tokens;
    // Without details the cache count stays empty, which keeps "not reported" apart from a
    // reported zero.
    if (response.usage->input_tokens_details) {
      out.usage.cache_read_input_tokens = response.usage->input_tokens_details->cached_tokens;
    }
  }
  out.finish_reasons = std::vector<std::string>{std::move(finish_reason)};
  out.response_id = response.id;
  return out;
}

}  // namespace tovan::wire_formats::openai_responses
