#pragma once
// The reading side of the Responses API: the records of a streamed answer's events and of
// a whole answer, the decoder of one event payload, the line-fed stream reader and the
// conversion of output items into message content.
//
// The records read with the shared JSON reader's rules: unknown members are skipped,
// null counts as absent where a member is optional, the first bad member fails the
// record, then the first missing required one. Only the object form is accepted.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::wire_formats::openai_responses {

using provider::MessageStreamPtr;
using provider::ProviderError;
using provider::ProviderUsage;

struct InputTokensDetails {
  std::optional<std::int32_t> cached_tokens;

  static json::Result<InputTokensDetails> from_json(const json::Node& node);
  friend bool operator==(const InputTokensDetails&, const InputTokensDetails&) = default;
};

struct ResponseUsage {
  std::int32_t input_tokens = 0;
  std::int32_t output_tokens = 0;
  std::int32_t total_tokens = 0;
  std::optional<InputTokensDetails> input_tokens_details;

  static json::Result<ResponseUsage> from_json(const json::Node& node);
  friend bool operator==(const ResponseUsage&, const ResponseUsage&) = default;
};

struct ResponseReasoningInfo {
  std::optional<std::string> effort;
  std::optional<std::string> summary;

  static json::Result<ResponseReasoningInfo> from_json(const json::Node& node);
  friend bool operator==(const ResponseReasoningInfo&, const ResponseReasoningInfo&) = default;
};

struct ResponseIncompleteDetails {
  std::optional<std::string> reason;

  static json::Result<ResponseIncompleteDetails> from_json(const json::Node& node);
  friend bool operator==(const ResponseIncompleteDetails&, const ResponseIncompleteDetails&) = default;
};

// One entry of a reasoning summary.
struct SummaryText {
  std::string text;

  static json::Result<SummaryText> from_json(const json::Node& node);
  friend bool operator==(const SummaryText&, const SummaryText&) = default;
};

// What a streamed part and a whole answer's block, or a streamed item and a whole
// answer's item, hold alike.
struct RefusalPart {
  std::string refusal;
  friend bool operator==(const RefusalPart&, const RefusalPart&) = default;
};
struct ReasoningTextPart {
  std::string text;
  friend bool operator==(const ReasoningTextPart&, const ReasoningTextPart&) = default;
};
struct ReasoningItem {
  std::optional<std::string> id;
  std::vector<SummaryText> summary;
  friend bool operator==(const ReasoningItem&, const ReasoningItem&) = default;
};
template <class Block>
struct MessageItem {
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::string role;
  std::vector<Block> content;
  friend bool operator==(const MessageItem&, const MessageItem&) = default;
};
struct FunctionCallItem {
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> call_id;
  std::string name;
  std::string arguments;  // JSON text, not parsed here
  friend bool operator==(const FunctionCallItem&, const FunctionCallItem&) = default;
};

// A content part of a streamed message: tagged by "type".
struct ContentBlockPart {
  struct OutputText {
    std::string text;
    std::optional<std::vector<Json>> annotations;
    std::optional<std::vector<Json>> logprobs;
    friend bool operator==(const OutputText&, const OutputText&) = default;
  };
  using Refusal = RefusalPart;
  using ReasoningText = ReasoningTextPart;
  struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // JSON text, not parsed here
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };

  std::variant<OutputText, Refusal, ReasoningText, ToolCall> value;

  static json::Result<ContentBlockPart> from_json(const json::Node& node);
  static json::Result<ContentBlockPart> from_json_value(const Json& value);
  friend bool operator==(const ContentBlockPart&, const ContentBlockPart&) = default;
};

// One output item of a streamed response.
struct ResponseOutputItemInfo {
  using Reasoning = ReasoningItem;
  using Message = MessageItem<ContentBlockPart>;
  using FunctionCall = FunctionCallItem;

  std::variant<Reasoning, Message, FunctionCall> value;

  static json::Result<ResponseOutputItemInfo> from_json(const json::Node& node);
  friend bool operator==(const ResponseOutputItemInfo&, const ResponseOutputItemInfo&) = default;
};

// The response object that the lifecycle events of a stream carry.
struct ResponseMetadata {
  std::string id;
  std::string object;
  std::int64_t created_at = 0;
  std::string status;
  std::string model;
  std::vector<ResponseOutputItemInfo> output;
  std::optional<ResponseUsage> usage;
  std::optional<ResponseReasoningInfo> reasoning;
  std::optional<ResponseIncompleteDetails> incomplete_details;

  static json::Result<ResponseMetadata> from_json(const json::Node& node);
  friend bool operator==(const ResponseMetadata&, const ResponseMetadata&) = default;
};

// The members of the stream events that share a shape; each event is a type of its own.
struct StreamEventWithResponse {
  std::int32_t sequence_number = 0;
  ResponseMetadata response;
};
struct StreamEventWithItem {
  std::int32_t sequence_number = 0;
  std::int32_t output_index = 0;
  ResponseOutputItemInfo item;
};
struct StreamEventWithPart {
  std::int32_t sequence_number = 0;
  std::string item_id;
  std::int32_t output_index = 0;
  std::int32_t content_index = 0;
  ContentBlockPart part;
};

// One event of a streamed answer; the variant is the event's "type".
struct ResponsesStreamEvent {
  // Declared outside the event: GCC 12 reads a nested base's member defaults only once the
  // enclosing struct is complete, too late for the variant below.
  using WithResponse = StreamEventWithResponse;
  using WithItem = StreamEventWithItem;
  using WithPart = StreamEventWithPart;

  struct ResponseCreated : WithResponse {};
  struct ResponseInProgress : WithResponse {};
  struct OutputItemAdded : WithItem {};
  struct ContentBlockPartAdded : WithPart {};
  struct OutputTextDelta {
    std::int32_t sequence_number = 0;
    std::string item_id;
    std::int32_t output_index = 0;
    std::int32_t content_index = 0;
    std::string delta;
    std::optional<std::vector<Json>> logprobs;
    std::optional<std::string> obfuscation;
  };
  struct OutputItemDone : WithItem {};
  struct ContentBlockPartDone : WithPart {};
  struct OutputTextDone {
    std::int32_t sequence_number = 0;
    std::string item_id;
    std::int32_t output_index = 0;
    std::int32_t content_index = 0;
    std::string text;
    std::optional<std::vector<Json>> logprobs;
  };
  struct ResponseCompleted : WithResponse {};
  struct ResponseIncomplete : WithResponse {};
  struct ResponseFailed {
    std::int32_t sequence_number = 0;
    Json error;
  };
  struct FunctionCallArgumentsDelta {
    std::int32_t sequence_number = 0;
    std::string item_id;
    std::int32_t output_index = 0;
    std::string delta;
    std::optional<std::string> obfuscation;
  };
  struct FunctionCallArgumentsDone {
    std::int32_t sequence_number = 0;
    std::string item_id;
    std::int32_t output_index = 0;
    std::string arguments;
  };
  struct RefusalDelta {
    std::int32_t sequence_number = 0;
    std::string item_id;
    std::int32_t output_index = 0;
    std::int32_t content_index = 0;
    std::string delta;
  };
  struct RefusalDone {
    std::int32_t sequence_number = 0;
    std::string item_id;
    std::int32_t output_index = 0;
    std::int32_t content_index = 0;
    std::string refusal;
  };
  struct Error {
    Json error;
  };
  struct Keepalive {
    std::optional<std::int32_t> sequence_number;
  };

  std::variant<ResponseCreated, ResponseInProgress, OutputItemAdded, ContentBlockPartAdded, OutputTextDelta,
               OutputItemDone, ContentBlockPartDone, OutputTextDone, ResponseCompleted, ResponseIncomplete,
               ResponseFailed, FunctionCallArgumentsDelta, FunctionCallArgumentsDone, RefusalDelta, RefusalDone,
               Error, Keepalive>
      value;

  // The "type" of every variant, in the variant's order.
  static const std::vector<std::string_view>& type_names();

  static json::Result<ResponsesStreamEvent> from_json(const json::Node& node);
  static json::Result<ResponsesStreamEvent> from_json_value(const Json& value);
};

// A content block of a whole (non-streamed) answer's message item.
struct ResponseContentBlock {
  struct OutputText {
    std::string text;
    std::optional<std::vector<Json>> annotations;
    friend bool operator==(const OutputText&, const OutputText&) = default;
  };
  using Refusal = RefusalPart;
  using ReasoningText = ReasoningTextPart;
  struct ToolCall {
    std::string id;
    std::string name;
    Json input;  // any value, kept as sent
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };

  std::variant<OutputText, Refusal, ReasoningText, ToolCall> value;

  static json::Result<ResponseContentBlock> from_json(const json::Node& node);
  friend bool operator==(const ResponseContentBlock&, const ResponseContentBlock&) = default;
};

// One element of a whole answer's "output".
struct ResponseOutputItem {
  using Reasoning = ReasoningItem;
  using Message = MessageItem<ResponseContentBlock>;
  using FunctionCall = FunctionCallItem;

  std::variant<Reasoning, Message, FunctionCall> value;

  static json::Result<ResponseOutputItem> from_json(const json::Node& node);
  friend bool operator==(const ResponseOutputItem&, const ResponseOutputItem&) = default;
};

// A whole (non-streamed) answer.
struct ResponsesApiResponse {
  std::string id;
  std::string object;
  std::int64_t created_at = 0;
  std::string status;
  std::string model;
  std::vector<ResponseOutputItem> output;
  std::optional<ResponseReasoningInfo> reasoning;
  std::optional<ResponseUsage> usage;

  static json::Result<ResponsesApiResponse> from_json(const json::Node& node);
  friend bool operator==(const ResponsesApiResponse&, const ResponsesApiResponse&) = default;
};

// One event payload: the event; nothing when the payload is JSON but names no event this
// reader knows (not an object, no string "type", another type); a NetworkError
// "Stream decode error: Failed to parse Responses stream event: <reader message>: <data>"
// when it is not JSON or a known event does not read.
std::expected<std::optional<ResponsesStreamEvent>, ProviderError> handle_stream_event(std::string_view data);

// The finished output items as message content. With `text_streamed` the output text and
// refusals are left out (the user has them already); reasoning and tool calls are kept.
// Tool requests take the call_id, else the id; fails without either, and on the checks
// of tool-call identifiers and argument keys.
std::expected<std::vector<conversation::MessageContent>, std::string> output_to_message(
    std::vector<ResponseOutputItemInfo> items, bool text_streamed);

// A whole answer as one assistant message carrying the answer's id.
std::expected<conversation::Message, std::string> response_to_message(const ResponsesApiResponse& response);

// Cut by the output limit: status "incomplete" with reason "max_tokens" or "max_output_tokens".
bool is_output_limit_incomplete(std::string_view status, const std::optional<ResponseIncompleteDetails>& details);

// The usage record of a finished response: counts, finish reason, response id; the model
// seen earlier in the stream wins over the one the response names.
ProviderUsage stream_usage(const ResponseMetadata& response, const std::optional<std::string>& model,
                           std::string finish_reason);

// How a stream reports the server's own failure events (response.failed, error).
enum class ServerFailures {
  // NetworkError "Stream decode error: Responses API failed: <value>", the value in its
  // typed debug form (Object {...}, String("..."), ...).
  DecodeError,
  // RequestFailed "Responses API failed: <value as JSON text>".
  RequestFailed,
};

using StreamResult = openai::StreamResult;

// The Responses stream as a synchronous state machine fed the body's lines (without
// terminators): text deltas go out at once, everything else is held back and closes the
// stream as one message with the usage. Nothing follows an error or the end.
class ResponsesStreamParser {
public:
  explicit ResponsesStreamParser(ServerFailures failures = ServerFailures::DecodeError) : failures_(failures) {}

  void feed_line(std::string_view line, std::vector<StreamResult>& out);
  // A read error of the line source: yielded, and the stream ends.
  void fail(ProviderError error, std::vector<StreamResult>& out);
  // The end of the body.
  void finish(std::vector<StreamResult>& out);
  [[nodiscard]] bool ended() const { return ended_; }
  // Whether the answer was marked finished: response.completed, response.incomplete or
  // "[DONE]" came.
  [[nodiscard]] bool finished() const { return finished_; }

private:
  void handle(ResponsesStreamEvent event, std::vector<StreamResult>& out);
  void delta(std::string_view text, std::vector<StreamResult>& out);
  void server_failure(std::string_view prefix, const Json& value, std::vector<StreamResult>& out);

  ServerFailures failures_;
  std::optional<std::string> response_id_;
  std::optional<std::string> response_model_;
  std::vector<ResponseOutputItemInfo> items_;
  std::optional<ProviderUsage> usage_;
  bool text_streamed_ = false;
  bool output_limit_ = false;
  bool ended_ = false;
  bool finished_ = false;
};

// The parser over a line source; nothing is read before the first poll.
MessageStreamPtr response_to_streaming_message(std::unique_ptr<openai::LineSource> lines,
                                               ServerFailures failures = ServerFailures::DecodeError);

// A JSON value in its typed debug form: Null, Bool(true), Number(3), String("a"),
// Array [..], Object {"k": ..}.
std::string debug_json(const Json& value);

}  // namespace tovan::wire_formats::openai_responses
