#pragma once
// The Google generateContent format: the request body, the answer parts and usage, and
// the reader of the server-sent-event stream of streamGenerateContent.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/tool_definition.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::wire_formats::google {

using provider::Usage;
using provider::MessageStreamPtr;
using provider::ModelConfig;
using provider::ProviderError;
using provider::ProviderUsage;
using provider::StreamItem;
using provider::ToolDefinition;

// Written on a function call of the current turn that has no stored signature, so that
// the API accepts a call it did not sign itself.
inline constexpr std::string_view kDummySignature = "skip_thought_signature_validator";

// The state of one request's conversion.
struct ConversionState {
  std::optional<std::size_t> last_user_index;
  std::unordered_map<std::string, std::string> call_names;
  bool gemini3 = false;
};

// The body for one turn; the model name goes into the path, not the body. `budget` is
// the configured thinking budget of Gemini 2.5 models.
std::expected<Json, std::string> create_request(const ModelConfig& config, std::string_view system,
                                                const std::vector<conversation::Message>& messages,
                                                const std::vector<ToolDefinition>& tools,
                                                std::optional<std::int32_t> budget);

// The content object of one selected message, or nothing when it yields no part.
std::optional<Json> message_to_content(ConversionState& state, std::size_t position,
                                       const conversation::Message& message);

Json function_response_part(std::string_view id, std::string_view name, std::string_view text,
                            std::vector<Json> media);
void set_thought_signature(Json& part, std::string_view signature);

// One answer part as a content item; `signature` carries the last signature seen in
// the answer from part to part.
std::optional<conversation::MessageContent> part_to_content(const Json& part, std::optional<std::string>& signature);

// The token counts of an answer's "usageMetadata".
Usage get_usage(const Json& answer);

using StreamResult = std::expected<StreamItem, ProviderError>;

// The streamGenerateContent body as a line-fed state machine; after an error or the end
// nothing more is produced.
class StreamParser {
public:
  StreamParser();
  void feed_line(std::string_view line, std::vector<StreamResult>& out);
  void fail(ProviderError error, std::vector<StreamResult>& out);
  void finish(std::vector<StreamResult>& out);
  [[nodiscard]] bool ended() const { return ended_; }
  // Whether the answer was marked finished: a candidate's finish reason or "[DONE]" came.
  [[nodiscard]] bool finished() const { return done_ || finish_reason_.has_value(); }

private:
  void payload(std::string_view text, std::vector<StreamResult>& out);
  void chunk(const Json& value, std::vector<StreamResult>& out);

  std::string message_id_;
  std::optional<std::string> pending_;
  std::optional<ProviderUsage> usage_;
  std::optional<std::string> finish_reason_;
  std::optional<std::string> response_id_;
  std::optional<std::string> signature_;
  bool ended_ = false;
  bool done_ = false;
};

// The parser over a line source; nothing is read before the first poll.
MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines);

}  // namespace tovan::wire_formats::google
