#pragma once
// The MCP records the client and the servers exchange: the handshake, tools, resources,
// prompts, completion, notifications, sampling, elicitation and roots. Items whose inner
// shape the program hands on untouched (schemas, content blocks, annotations) stay JSON
// values; the members the program reads are typed. Every record reads with
// `json::from_value<T>(value)` and writes with `to_value()`. JSON layer only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/json/json.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::mcp {

namespace protocol_version {
inline constexpr std::string_view latest = "2025-11-25";
// The revision whose requests may answer "input required": it opens with "server/discover"
// and every request names the version and the client's capabilities in its "_meta".
inline constexpr std::string_view input_required = "2026-07-28";
}  // namespace protocol_version

// The revisions this library speaks, newest first.
[[nodiscard]] std::span<const std::string_view> supported_protocol_versions();
[[nodiscard]] bool is_supported_protocol_version(std::string_view version);

// Method names.
namespace method {
inline constexpr std::string_view initialize = "initialize";
inline constexpr std::string_view server_discover = "server/discover";
inline constexpr std::string_view initialized = "notifications/initialized";
inline constexpr std::string_view ping = "ping";
inline constexpr std::string_view tools_list = "tools/list";
inline constexpr std::string_view tools_call = "tools/call";
inline constexpr std::string_view resources_list = "resources/list";
inline constexpr std::string_view resources_read = "resources/read";
inline constexpr std::string_view resources_templates_list = "resources/templates/list";
inline constexpr std::string_view resources_subscribe = "resources/subscribe";
inline constexpr std::string_view prompts_list = "prompts/list";
inline constexpr std::string_view prompts_get = "prompts/get";
inline constexpr std::string_view completion_complete = "completion/complete";
inline constexpr std::string_view logging_set_level = "logging/setLevel";
inline constexpr std::string_view sampling_create_message = "sampling/createMessage";
inline constexpr std::string_view elicitation_create = "elicitation/create";
inline constexpr std::string_view roots_list = "roots/list";
inline constexpr std::string_view cancelled = "notifications/cancelled";
inline constexpr std::string_view progress = "notifications/progress";
inline constexpr std::string_view message = "notifications/message";
inline constexpr std::string_view resources_updated = "notifications/resources/updated";
inline constexpr std::string_view resources_list_changed = "notifications/resources/list_changed";
inline constexpr std::string_view tools_list_changed = "notifications/tools/list_changed";
inline constexpr std::string_view prompts_list_changed = "notifications/prompts/list_changed";
inline constexpr std::string_view roots_list_changed = "notifications/roots/list_changed";
}  // namespace method

struct Implementation {
  std::string name;
  std::string version;
  std::optional<std::string> title;
  static json::Result<Implementation> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct InitializeRequestParams {
  std::string protocol_version;
  Json capabilities = Json::object();
  Implementation client_info;
  static json::Result<InitializeRequestParams> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct InitializeResult {
  std::string protocol_version;
  Json capabilities = Json::object();
  Implementation server_info;
  std::optional<std::string> instructions;
  static json::Result<InitializeResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

// Parameters of the paged list requests.
struct PaginatedParams {
  std::optional<std::string> cursor;
  [[nodiscard]] Json to_value() const;
};

struct Tool {
  std::string name;
  std::optional<std::string> description;
  Json input_schema = Json::object();
  // The whole tool object as the server sent it (title, annotations, outputSchema, _meta...).
  Json value;
  static json::Result<Tool> from_json(const json::Node& node);
  // A tool this program offers itself: the record and its wire object, keys in the order
  // name, description, inputSchema, outputSchema, annotations.
  static Tool described(std::string name, std::string description, Json input_schema,
                        std::optional<Json> annotations = std::nullopt,
                        std::optional<Json> output_schema = std::nullopt);
  [[nodiscard]] Json to_value() const { return value; }
  // Whether the tool is meant for `audience` ("model", "app"): yes unless "_meta" -> "ui"
  // -> "visibility" is there and is not a list naming it.
  [[nodiscard]] bool visible_to(std::string_view audience) const;
};

// What a result of the newest revision may carry beside its own members: its kind, the
// server's "_meta" and caching hints. Kept as received so that reports show them.
struct ResultMeta {
  std::optional<std::string> result_type;
  std::optional<Json> meta;
  std::optional<std::int64_t> ttl_ms;
  std::optional<std::string> cache_scope;
};

struct ListToolsResult {
  std::vector<Tool> tools;
  std::optional<std::string> next_cursor;
  ResultMeta result_meta;
  static json::Result<ListToolsResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct CallToolParams {
  std::string name;
  std::optional<Json> arguments;  // an object
  [[nodiscard]] Json to_value() const;
  static json::Result<CallToolParams> from_json(const json::Node& node);
};

struct CallToolResult {
  Json content = Json::array();  // content blocks, each as sent
  std::optional<Json> structured_content;
  std::optional<bool> is_error;
  std::optional<Json> meta;
  static json::Result<CallToolResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct Resource {
  std::string uri;
  std::string name;
  std::optional<std::string> mime_type;
  Json value;
  static json::Result<Resource> from_json(const json::Node& node);
};

struct ListResourcesResult {
  std::vector<Resource> resources;
  std::optional<std::string> next_cursor;
  ResultMeta result_meta;
  static json::Result<ListResourcesResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct ResourceTemplate {
  std::string uri_template;
  std::string name;
  Json value;
  static json::Result<ResourceTemplate> from_json(const json::Node& node);
};

struct ListResourceTemplatesResult {
  std::vector<ResourceTemplate> resource_templates;
  std::optional<std::string> next_cursor;
  static json::Result<ListResourceTemplatesResult> from_json(const json::Node& node);
};

// Text or blob contents of one resource.
struct ResourceContents {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  std::optional<std::string> blob;  // base64
  Json value;
  static json::Result<ResourceContents> from_json(const json::Node& node);
};

struct ReadResourceResult {
  std::vector<ResourceContents> contents;
  ResultMeta result_meta;
  static json::Result<ReadResourceResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct Prompt {
  std::string name;
  std::optional<std::string> description;
  Json value;
  static json::Result<Prompt> from_json(const json::Node& node);
};

struct ListPromptsResult {
  std::vector<Prompt> prompts;
  std::optional<std::string> next_cursor;
  static json::Result<ListPromptsResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct PromptMessage {
  std::string role;
  Json content;  // one content block
  static json::Result<PromptMessage> from_json(const json::Node& node);
};

struct GetPromptResult {
  std::optional<std::string> description;
  std::vector<PromptMessage> messages;
  static json::Result<GetPromptResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

// completion/complete: the reference is {"type":"ref/prompt","name":...} or
// {"type":"ref/resource","uri":...}.
struct CompleteParams {
  Json ref;
  std::string argument_name;
  std::string argument_value;
  [[nodiscard]] Json to_value() const;
};

struct CompleteResult {
  std::vector<std::string> values;
  std::optional<std::int64_t> total;
  std::optional<bool> has_more;
  static json::Result<CompleteResult> from_json(const json::Node& node);
};

struct ProgressNotification {
  Json progress_token;  // a string or an integer
  double progress = 0;
  std::optional<double> total;
  std::optional<std::string> message;
  static json::Result<ProgressNotification> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct LoggingMessageNotification {
  std::string level;
  std::optional<std::string> logger;
  Json data;
  static json::Result<LoggingMessageNotification> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct CancelledNotification {
  RequestId request_id;
  std::optional<std::string> reason;
  static json::Result<CancelledNotification> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

// One message of a sampling request. A content given as one block and a content given
// as a list are told apart: the client treats them differently.
struct SamplingMessage {
  std::string role;
  std::vector<Json> content;
  bool content_is_list = false;
  static json::Result<SamplingMessage> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct CreateMessageParams {
  std::vector<SamplingMessage> messages;
  std::optional<std::string> system_prompt;
  std::optional<std::int64_t> max_tokens;
  static json::Result<CreateMessageParams> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct CreateMessageResult {
  std::string role = "assistant";
  Json content;
  std::string model;
  std::optional<std::string> stop_reason;
  static json::Result<CreateMessageResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct ElicitRequestParams {
  std::string message;
  Json requested_schema = Json::object();
  std::optional<std::string> mode;
  std::optional<std::string> url;  // url mode: the page the user is sent to
  static json::Result<ElicitRequestParams> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct ElicitResult {
  std::string action;  // "accept", "decline" or "cancel"
  std::optional<Json> content;
  static json::Result<ElicitResult> from_json(const json::Node& node);
  [[nodiscard]] Json to_value() const;
};

struct Root {
  std::string uri;
  std::optional<std::string> name;
  [[nodiscard]] Json to_value() const;
};

struct ListRootsResult {
  std::vector<Root> roots;
  [[nodiscard]] Json to_value() const;
};

// Reads a record from a result or params value (absent params read as an empty object).
template <class T>
json::Result<T> read_record(const Json& value) {
  return json::from_value<T>(value);
}
template <class T>
json::Result<T> read_record(const std::optional<Json>& value) {
  return json::from_value<T>(value ? *value : Json::object());
}

}  // namespace tovan::mcp
