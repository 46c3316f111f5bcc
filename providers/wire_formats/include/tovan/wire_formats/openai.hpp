#pragma once
// The chat-completions request format: conversations into request bodies, answers and
// streamed chunks back into messages, and the recovery of malformed tool arguments.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::wire_formats::openai {

using provider::ModelConfig;
using provider::ProviderError;
using provider::ToolDefinition;

// Where reasoning text goes in the request: before the content, inside think tags, or
// as a "reasoning_content" key of its own (also when absent).
enum class ThinkingPreservationFormat { ContentPrepend, ContentXml, ReasoningContent };

// Finds an image file named in user text and loads it; nothing when there is none or it
// cannot be read. The default looks for a word ending in .png, .jpg or .jpeg.
using ImageFromText = std::function<std::optional<conversation::ImageContent>(std::string_view text)>;
std::optional<conversation::ImageContent> image_from_text(std::string_view text);

struct FormatOptions {
  bool include_reasoning = true;
  bool supports_vision = false;
  std::optional<ThinkingPreservationFormat> thinking_preservation_format;
  ImageFromText load_image = image_from_text;
};

// The "messages" list after the system message. The texts move from the messages into the
// list, so a caller that gives its messages up holds each text once.
std::vector<Json> format_messages(std::vector<conversation::Message> messages, const FormatOptions& options);

// The body of one request; fails for o1-mini and for duplicate tool names.
std::expected<Json, std::string> create_request(const ModelConfig& config, std::string_view system,
                                                std::vector<conversation::Message> messages,
                                                const std::vector<ToolDefinition>& tools, bool stream,
                                                const FormatOptions& options = {});
std::expected<Json, std::string> build_request_body(const ModelConfig& config, std::string_view model_to_send,
                                                    std::string_view model_to_classify, std::string_view system,
                                                    std::vector<conversation::Message> messages,
                                                    const std::vector<ToolDefinition>& tools, bool stream,
                                                    const FormatOptions& options = {});

// A non-streamed answer as one assistant message; fails only when it carries no message.
std::expected<conversation::Message, std::string> response_to_message(const Json& body);

// Tool-call arguments, with the recoveries models need (fences, tags, string-wrapped
// JSON, raw control characters). Nothing when the text cannot be read or was cut off.
std::optional<Json> parse_tool_arguments(std::string_view text);
// The explanation sent back to the model; nothing for an empty or valid text.
std::optional<std::string> tool_arguments_error(std::string_view text);
// The call of `name` with the arguments text read as a JSON object; else Invalid params
// with why: "must be a JSON object, got …", the explanation above, or that the
// parameters of the call `id` could not be read.
conversation::ToolResult<conversation::CallToolRequestParams> tool_call_with_arguments(std::string name,
                                                                                       std::string_view id,
                                                                                       std::string_view arguments);
bool looks_truncated(std::string_view text);
std::expected<Json, std::string> repair_json(std::string_view text);
std::string close_open_json(std::string_view text);
std::string escape_control_characters(std::string_view text);
Json unwrap_json_string(const Json& value);
bool is_tag_name(std::string_view text);

struct DeltaFunction {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct DeltaToolCall {
  std::optional<std::int32_t> index;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<DeltaFunction> function;
  Json extra = Json::object();  // provider-specific keys of the call
};

struct Delta {
  std::optional<std::string> role;
  std::optional<Json> content;  // a text or a list of content parts
  std::optional<std::vector<DeltaToolCall>> tool_calls;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<Json> reasoning_details;
};

struct StreamingChoice {
  Delta delta;
  std::optional<std::int32_t> index;
  std::optional<std::string> finish_reason;
};

struct StreamingChunk {
  std::vector<StreamingChoice> choices;
  std::optional<std::int64_t> created;
  std::optional<std::string> id;
  std::optional<Json> usage;
  std::optional<std::string> model;
};

struct Skip {};
using ChunkOutcome = std::variant<StreamingChunk, Skip, ProviderError>;

// One data-line payload of a stream: a chunk, a payload to skip, or the error it carries.
ChunkOutcome parse_streaming_chunk(std::string_view payload);
std::optional<std::string> gateway_error_text(const Json& value);
std::optional<std::string> error_value_text(const Json& value);

}  // namespace tovan::wire_formats::openai
