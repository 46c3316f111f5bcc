#pragma once
// The Model Context Protocol records that tool requests and tool results carry.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovan/conversation/json.hpp"

namespace tovan::conversation {

// Author of a message; also the audience of MCP annotations.
enum class Role { User, Assistant };

struct Annotations {
  std::optional<std::vector<Role>> audience;
  std::optional<float> priority;
  std::optional<std::string> last_modified;

  friend bool operator==(const Annotations&, const Annotations&) = default;
};

struct TextContent {
  std::string text;
  std::optional<Json> meta;  // "_meta", an object
  std::optional<Annotations> annotations;

  friend bool operator==(const TextContent&, const TextContent&) = default;
};

struct ImageContent {
  std::string data;  // base64
  std::string mime_type;
  std::optional<Json> meta;
  std::optional<Annotations> annotations;

  friend bool operator==(const ImageContent&, const ImageContent&) = default;
};

struct AudioContent {
  std::string data;  // base64
  std::string mime_type;
  std::optional<Json> meta;
  std::optional<Annotations> annotations;

  friend bool operator==(const AudioContent&, const AudioContent&) = default;
};

struct TextResourceContents {
  std::string uri;
  std::optional<std::string> mime_type;
  std::string text;
  std::optional<Json> meta;

  friend bool operator==(const TextResourceContents&, const TextResourceContents&) = default;
};

struct BlobResourceContents {
  std::string uri;
  std::optional<std::string> mime_type;
  std::string blob;  // base64
  std::optional<Json> meta;

  friend bool operator==(const BlobResourceContents&, const BlobResourceContents&) = default;
};

using ResourceContents = std::variant<TextResourceContents, BlobResourceContents>;

struct EmbeddedResource {
  ResourceContents resource;
  std::optional<Json> meta;
  std::optional<Annotations> annotations;

  friend bool operator==(const EmbeddedResource&, const EmbeddedResource&) = default;
};

enum class IconTheme { Light, Dark };

struct Icon {
  std::string src;
  std::optional<std::string> mime_type;
  std::optional<std::vector<std::string>> sizes;
  std::optional<IconTheme> theme;

  friend bool operator==(const Icon&, const Icon&) = default;
};

struct ResourceLink {
  std::string uri;
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  std::optional<std::uint64_t> size;
  std::optional<std::vector<Icon>> icons;
  std::optional<Json> meta;
  std::optional<Annotations> annotations;

  friend bool operator==(const ResourceLink&, const ResourceLink&) = default;
};

// One content item of a tool result, in the protocol's tag order.
using McpContent = std::variant<TextContent, ImageContent, AudioContent, EmbeddedResource, ResourceLink>;

// The annotations of any MCP content item (null when it has none).
const std::optional<Annotations>& annotations_of(const McpContent& item);

struct CallToolRequestParams {
  std::optional<Json> meta;  // "_meta", an object
  std::string name;
  std::optional<Json> arguments;  // an object
  std::optional<std::map<std::string, Json>> input_responses;
  std::optional<std::string> request_state;

  friend bool operator==(const CallToolRequestParams&, const CallToolRequestParams&) = default;
};

struct CallToolResult {
  std::optional<std::string> result_type;
  std::vector<McpContent> content;
  std::optional<Json> structured_content;
  std::optional<bool> is_error;
  std::optional<Json> meta;

  friend bool operator==(const CallToolResult&, const CallToolResult&) = default;
};

// The JSON-RPC error object.
struct ErrorData {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;

  friend bool operator==(const ErrorData&, const ErrorData&) = default;
};

inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

// The outcome a tool request and a tool response hold: the record or an MCP error.
template <class T>
using ToolResult = std::expected<T, ErrorData>;

// "<code>: <message>" with "(<compact data>)" appended when the error carries data.
std::string error_data_text(const ErrorData& error);

}  // namespace tovan::conversation
