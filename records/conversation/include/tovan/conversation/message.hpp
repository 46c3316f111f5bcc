#pragma once
// One message of a conversation: its eleven kinds of content item, its metadata, usage
// and inference records, and the operations that build and query it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tovan/conversation/json.hpp"
#include "tovan/conversation/mcp.hpp"

namespace tovan::conversation {

enum class SystemNotificationType { ThinkingMessage, ProgressMessage, InlineMessage, CreditsExhausted };
enum class ErrorContentKind { Authentication, ContextLengthExceeded, CreditsExhausted, Other };
enum class Permission { AlwaysAllow, AllowOnce, Cancel, DenyOnce, AlwaysDeny };
enum class ElicitationAction { Accept, Decline, Cancel };
enum class CostSource { ProviderReported, Estimated };

struct ToolConfirmation {
  std::string id;
  std::string tool_name;
  Json arguments = Json::object();
  std::optional<std::string> prompt;

  friend bool operator==(const ToolConfirmation&, const ToolConfirmation&) = default;
};

struct Elicitation {
  std::string id;
  std::string message;
  Json requested_schema;

  friend bool operator==(const Elicitation&, const Elicitation&) = default;
};

struct ElicitationResponse {
  std::string id;
  Json user_data;
  ElicitationAction action = ElicitationAction::Accept;

  friend bool operator==(const ElicitationResponse&, const ElicitationResponse&) = default;
};

struct ToolConfirmationResponse {
  std::string id;
  Permission permission = Permission::AllowOnce;

  friend bool operator==(const ToolConfirmationResponse&, const ToolConfirmationResponse&) = default;
};

using ActionRequiredData = std::variant<ToolConfirmation, Elicitation, ElicitationResponse, ToolConfirmationResponse>;

struct DocumentContent {
  std::string data;  // base64
  std::string mime_type;
  std::optional<std::string> name;

  friend bool operator==(const DocumentContent&, const DocumentContent&) = default;
};

struct ToolRequest {
  std::string id;
  ToolResult<CallToolRequestParams> tool_call;
  std::optional<Json> metadata;   // an object
  std::optional<Json> tool_meta;  // any value

  // The tool part and the optional extension part of the tool name; nothing when the
  // call is an error. Both views point into this request.
  struct Names {
    std::string_view tool;
    std::optional<std::string_view> extension;
  };
  [[nodiscard]] std::optional<Names> extension_and_tool_name() const;

  friend bool operator==(const ToolRequest&, const ToolRequest&) = default;
};

struct ToolResponse {
  std::string id;
  ToolResult<CallToolResult> tool_result;
  std::optional<Json> metadata;  // an object

  friend bool operator==(const ToolResponse&, const ToolResponse&) = default;
};

struct ToolConfirmationRequest {
  std::string id;
  std::string tool_name;
  Json arguments = Json::object();
  std::optional<std::string> prompt;

  friend bool operator==(const ToolConfirmationRequest&, const ToolConfirmationRequest&) = default;
};

struct ActionRequired {
  ActionRequiredData data;

  friend bool operator==(const ActionRequired&, const ActionRequired&) = default;
};

struct ThinkingContent {
  std::string thinking;
  std::string signature;

  friend bool operator==(const ThinkingContent&, const ThinkingContent&) = default;
};

struct RedactedThinkingContent {
  std::string data;

  friend bool operator==(const RedactedThinkingContent&, const RedactedThinkingContent&) = default;
};

struct SystemNotificationContent {
  SystemNotificationType notification_type = SystemNotificationType::InlineMessage;
  std::string msg;
  std::optional<Json> data;

  friend bool operator==(const SystemNotificationContent&, const SystemNotificationContent&) = default;
};

struct ErrorContent {
  ErrorContentKind kind = ErrorContentKind::Other;
  std::string message;

  friend bool operator==(const ErrorContent&, const ErrorContent&) = default;
};

// One content item; the alternatives stand in the kinds' declared order.
using MessageContent =
    std::variant<TextContent, ImageContent, DocumentContent, ToolRequest, ToolResponse, ToolConfirmationRequest,
                 ActionRequired, ThinkingContent, RedactedThinkingContent, SystemNotificationContent, ErrorContent>;

// Builders of the common kinds.
MessageContent text_content(std::string text);
MessageContent thinking_content(std::string thinking, std::string signature);
MessageContent tool_request_content(std::string id, ToolResult<CallToolRequestParams> call);
MessageContent tool_response_content(std::string id, ToolResult<CallToolResult> result);

struct InferenceMetadata {
  std::string provider;
  std::string requested_model;
  std::optional<std::string> resolved_model;
  std::optional<std::string> provider_session_id;

  friend bool operator==(const InferenceMetadata&, const InferenceMetadata&) = default;
};

struct MessageUsage {
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> total_tokens;
  std::optional<std::int32_t> cache_read_tokens;
  std::optional<std::int32_t> cache_write_tokens;
  std::optional<double> cost;
  std::optional<CostSource> cost_source;
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::uint64_t> time_to_first_token_ms;
  bool is_compaction = false;

  friend bool operator==(const MessageUsage&, const MessageUsage&) = default;
};

struct MessageMetadata {
  bool user_visible = true;
  bool agent_visible = true;
  std::optional<InferenceMetadata> inference;
  bool output_token_limit_reached = false;
  bool steer = false;
  bool turn_context = false;
  std::optional<MessageUsage> usage;
  std::optional<std::map<std::string, Json>> operations;  // values are objects

  // Visible to the user only: error reports that the model never gets.
  static MessageMetadata user_only() {
    MessageMetadata m;
    m.agent_visible = false;
    return m;
  }

  friend bool operator==(const MessageMetadata&, const MessageMetadata&) = default;
};

// Seconds since the Unix epoch, now.
std::int64_t now_seconds();

struct Message {
  std::optional<std::string> id;
  Role role = Role::User;
  std::int64_t created = 0;
  std::vector<MessageContent> content;
  MessageMetadata metadata;

  static Message user();
  static Message assistant();
  // An empty answer cut off by the output-token limit, with the given id.
  static Message assistant_with_id(std::optional<std::string> id);

  Message with_content(MessageContent item) &&;
  // The text is cleaned as all message text is: normal form C, no Unicode tag characters.
  Message with_text(std::string text) &&;
  Message with_metadata(MessageMetadata metadata) &&;
  Message with_inference_metadata(InferenceMetadata inference) &&;
  Message with_generated_id() &&;
  Message ensure_id() &&;
  Message with_id(std::string id) &&;
  Message with_created(std::int64_t created) &&;

  // The text of every Text item, joined by a newline.
  [[nodiscard]] std::string as_concat_text() const;

  friend bool operator==(const Message&, const Message&) = default;
};

// "msg_" followed by a random version-4 UUID.
std::string generate_message_id();

// The ids of the tool requests and tool responses of a content list (views, no copies).
std::unordered_set<std::string_view> tool_request_ids(const std::vector<MessageContent>& content);
std::unordered_set<std::string_view> tool_response_ids(const std::vector<MessageContent>& content);

// An MCP prompt message: a role and one content item.
struct PromptMessage {
  Role role = Role::User;
  McpContent content;
};

// A one-item message from an MCP prompt message; its text is cleaned.
Message message_from_prompt_message(const PromptMessage& prompt);
// One content item from an MCP content item; a text item is copied unchanged.
MessageContent content_from_mcp(const McpContent& item);

// The audience of a Text or Image item (null for other kinds or when it has none).
const std::vector<Role>* audience_of(const MessageContent& item);
const std::vector<Role>* audience_of(const std::optional<Annotations>& annotations);
// Both absent, or both present and equal element by element.
bool same_audience(const std::vector<Role>* a, const std::vector<Role>* b);

}  // namespace tovan::conversation
