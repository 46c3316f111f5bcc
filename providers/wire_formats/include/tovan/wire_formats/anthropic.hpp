#pragma once
// The Anthropic Messages format: conversations into request bodies with thinking and
// prompt-cache markers, the small readers of usage and answer metadata, and the
// line-fed reader of its server-sent-event stream.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/conversation/think_tags.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/tool_definition.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::wire_formats::anthropic {

using provider::Usage;
using provider::MessageStreamPtr;
using provider::ModelConfig;
using provider::ProviderError;
using provider::ProviderUsage;
using provider::StreamItem;
using provider::ToolDefinition;

using conversation::PrefixMismatchBehavior;

// Lifetime of a prompt-cache marker; none behaves as five minutes.
enum class CacheTtl { FiveMinutes, OneHour };

// The defaults of one provider; each is overridden by the request parameter of the
// same name.
struct AnthropicRequestOptions {
  // Earlier thinking is replayed only from messages of this model (else the config's).
  std::optional<std::string> thinking_model;
  bool preserve_unsigned_thinking = false;
  bool preserve_thinking_context = false;
  bool emit_clear_thinking = false;
  // No earlier thinking at all: the retry after the API refused replayed blocks.
  bool strip_thinking = false;
  std::optional<CacheTtl> cache_ttl;
  std::optional<PrefixMismatchBehavior> prefix_mismatch_behavior;
};

struct MessageFormatOptions {
  std::string replay_model;
  bool preserve_any_thinking = false;
  bool preserve_thinking_context = false;
  bool thinking_off = false;
  bool emit_clear_thinking = false;
  bool disable_prompt_cache = false;
  bool strip_thinking = false;
  std::optional<CacheTtl> cache_ttl;
  std::optional<PrefixMismatchBehavior> prefix_mismatch_behavior;
};

// {"type":"ephemeral"}, with "ttl":"1h" for an hour.
Json cache_control(std::optional<CacheTtl> ttl);

// The "messages" list; never empty (a placeholder user message stands for nothing).
std::vector<Json> format_messages(const std::vector<conversation::Message>& messages,
                                  const MessageFormatOptions& options);

// The body of one request, without the streaming flag.
std::expected<Json, std::string> create_request(std::string_view provider_name, const ModelConfig& config,
                                                std::string_view model, std::string_view system,
                                                const std::vector<conversation::Message>& messages,
                                                const std::vector<ToolDefinition>& tools,
                                                const AnthropicRequestOptions& options = {});

// The block binding a body asked for, when it names one.
std::optional<PrefixMismatchBehavior> prefix_mismatch_behavior_of(const Json& body);

// Usage of an answer message, event or usage object; every count absent when there is none.
Usage get_usage(const Json& value);
Usage usage_from_object(const Json& usage);
// Usage reported again by a later event of the same answer; `later_json` says which
// counts it carried.
Usage merge_usage(const Usage& earlier, const Usage& later, const Json& later_json);
ProviderUsage provider_usage(std::string model, Usage usage, const Json& usage_json,
                             std::optional<double> earlier_cost);
std::optional<std::int64_t> event_index(const Json& event);
// {"service_tier": ...} from the message's usage.
std::optional<Json> response_metadata(const Json& message);
// The message's "input_transformations" list; warns when thinking blocks were dropped.
std::optional<Json> input_transformations(const Json& message);

using StreamResult = std::expected<StreamItem, ProviderError>;

// The event stream as a synchronous state machine fed one body line at a time; after an
// error or the end nothing more is produced.
class StreamParser {
public:
  void feed_line(std::string_view line, std::vector<StreamResult>& out);
  void fail(ProviderError error, std::vector<StreamResult>& out);
  void finish(std::vector<StreamResult>& out);
  [[nodiscard]] bool ended() const { return ended_; }
  // Whether the answer was marked finished: "message_stop" or "[DONE]" came.
  [[nodiscard]] bool finished() const { return finished_; }

private:
  struct PendingTool {
    std::string id;
    std::string name;
    std::string arguments;
  };
  struct PendingThinking {
    std::string thinking;
    std::string signature;
  };

  void message_start(const Json& data);
  void message_delta(const Json& data, std::vector<StreamResult>& out);
  void block_start(const Json& data, std::vector<StreamResult>& out);
  void block_delta(const Json& data, std::vector<StreamResult>& out);
  void block_stop(const Json& data, std::vector<StreamResult>& out);
  void refusal(const std::optional<Json>& details, std::vector<StreamResult>& out);
  void emit(conversation::MessageContent item, std::vector<StreamResult>& out) const;
  [[nodiscard]] conversation::Message message() const;

  std::unordered_map<std::int32_t, PendingTool> tools_;
  std::optional<PendingThinking> thinking_;
  std::optional<std::string> message_id_;
  std::optional<std::string> stop_reason_;
  std::optional<Json> response_metadata_;
  std::optional<ProviderUsage> usage_;
  bool ended_ = false;
  bool finished_ = false;
};

// The parser over a line source; nothing is read before the first poll.
MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines);

}  // namespace tovan::wire_formats::anthropic
