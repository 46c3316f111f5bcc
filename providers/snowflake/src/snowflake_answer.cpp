/*
 * Reads a gathered answer object into an assistant message and its token counts.
 * response_to_message passes each content_list item to read_item, which adds to the message being
 * built, and the first malformed item ends the reading with its error. get_usage works on the same
 * object on its own and has no error result: a count it cannot use is left absent.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tovan/snowflake/log_target.hpp"
#include "tovan/snowflake/wire_format.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::snowflake::wire {

using namespace tovan::provider;

namespace {

using conversation::Message;

// Gives null both for a missing member and for one that is not a string. The pointer leads into
// the item, so it must not outlive it.
const std::string* text_member(const Json& item, std::string_view key) {
  const auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A count outside 0 to 2147483647 is absent, not clamped: 2147483648 and -1 both give nullopt.
std::optional<std::int32_t> count(const Json& usage, std::string_view key) {
  const auto it = usage.find(key);
  if (it == usage.end()) return std::nullopt;
  // Tested before is_number_integer, which also holds for unsigned values: a count above the int64
  // range must be compared as unsigned.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0 || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

// One content_list item appended to the message; an error text for a malformed one.
std::optional<std::string> read_item(const Json& item, Message& message) {
  // An empty result means no error, so an item that is no object, or has no text type or an
  // unknown one, is skipped without failing the answer.
  if (!item.is_object()) return std::nullopt;
  const std::string* type = text_member(item, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "text") {
    if (const auto* text = text_member(item, "text"); text != nullptr && !text->empty()) {
      message = std::move(message).with_text(*text);
    }
  } else if (*type == "tool_use") {
    const auto* id = text_member(item, "tool_use_id");
    if (id == nullptr) return "Missing tool_use id";
    const auto* name = text_member(item, "name");
    if (name == nullptr) return "Missing tool_use name";
    const auto input = item.find("input");
    if (input == item.end()) return "Missing tool input";
    conversation::CallToolRequestParams call;
    call.name = *name;
    // Input that is valid JSON but no object, such as 5 or [1], becomes an empty argument object;
    // the call itself is kept.
    call.arguments = input->is_object() ? *input : Json::object();
    message = std::move(message).with_content(conversation::tool_request_content(*id, std::move(call)));
  } else if (*type == "thinking") {
    const auto* thinking = text_member(item, "thinking");
    if (thinking == nullptr) return "Missing thinking content";
    const auto* signature = text_member(item, "signature");
    if (signature == nullptr) return "Missing thinking signature";
    message = std::move(message).with_content(conversation::thinking_content(*thinking, *signature));
  } else if (*type == "redacted_thinking") {
    const auto* data = text_member(item, "data");
    if (data == nullptr) return "Missing redacted_thinking data";
    message = std::move(message).with_content(conversation::RedactedThinkingContent{*data});
  }
  return std::nullopt;
}

}  // namespace

std::expected<Message, std::string> response_to_message(const Json& answer) {
  Message message = Message::assistant();
  if (!answer.is_object()) return message;
  const auto list = answer.find("content_list");
  if (list != answer.end() && list->is_array() && !list->empty()) {
    for (const auto& item : *list) {
      // An error discards the parts already read: the caller gets a whole message or none.
      if (auto error = read_item(item, message)) return std::unexpected(std::move(*error));
    }
    return message;
  }
  // Reached only when content_list is missing, empty or no array. gather_answer puts the same text
  // in both members, so reading both would double it.
  if (const auto* content = text_member(answer, "content"); content != nullptr && !content->empty()) {
    message = std::move(message).with_text(*content);
  }
  return message;
}

Usage get_usage(const Json& answer) {
  // gather_answer writes no usage member, so a gathered answer takes the branch below: a debug
  // line and no counts.
  const auto it = answer.is_object() ? answer.find("usage") : answer.end();
  if (!answer.is_object() || it == answer.end()) {
    log_event(LogLevel::Debug, kLogTarget,
              "Failed to get usage data: " + ProviderError::usage_error("No usage data found in response").display());
    return {};
  }
  Usage u;
  if (!it->is_object()) return u;
  u.input_tokens = count(*it, "input_tokens");
  u.output_tokens = count(*it, "output_tokens");
  if (u.output_tokens) {
    // Summed in 64 bits because two counts near 2147483647 would overflow 32; the sum is then
    // capped at that value. A missing input count adds 0, so output 5 alone gives a total of 5.
    const std::int64_t total = std::int64_t{u.input_tokens.value_or(0)} + *u.output_tokens;
    u.total_tokens = static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
  } else {
    u.total_tokens = u.input_tokens;
  }
  return u;
}

}  // namespace tovan::snowflake::wire
