#pragma once
// Shared routines with which the request formats put tools, function names, images and
// documents into a provider request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::wire_formats {

// Rewrites a JSON schema in place into the plainer subset strict providers accept:
// oneOf becomes anyOf, nullable unions and type lists collapse, object schemas carry
// "properties" and "required". Key moves follow the request-body removal rule.
void normalize_tool_schema(Json& schema);
// The nullable step of the normalisation on one object.
void simplify_nullable_schema(Json& schema);

// Every character outside [a-zA-Z0-9_-] becomes '_'; at most 128 characters.
std::string sanitize_function_name(std::string_view name);

// Flag off: {"type":"file","file":{"filename","file_data"}}; on: the document shape.
Json document_to_content_part(const conversation::DocumentContent& doc, bool document_shape);
// Flag off: the chat-completions "image_url" part; on: the base64 "image" part.
Json image_to_content_part(const conversation::ImageContent& image, bool anthropic_shape);

// The shape of an image part; the byte values are those providers are configured with.
enum class ImageFormat : std::uint8_t { OpenAi = 0, Anthropic = 1 };
inline Json convert_image(const conversation::ImageContent& image, ImageFormat format) {
  return image_to_content_part(image, format == ImageFormat::Anthropic);
}

// Gives every function tool's "parameters" object a "type" and normalises it.
void validate_tool_schemas(Json& tools);

// Parameters the request builders consume themselves and never send.
bool is_internal_request_param(std::string_view key);

}  // namespace tovan::wire_formats

namespace tovan::wire_formats::openai_responses {

// The field name of a server-sent-events line: the text before its first ':' when it is
// made of ASCII letters, digits, '_' and '-' (possibly empty); nothing otherwise.
std::optional<std::string_view> sse_field_name(std::string_view line);

}  // namespace tovan::wire_formats::openai_responses
