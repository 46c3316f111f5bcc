/*
 * Turns the server-sent event lines of an Anthropic response into stream results. Each data line
 * is parsed into an event and dispatched by type: text goes out at once, while tool arguments and
 * thinking are gathered until their block stops. Usage, message id, metadata and stop reason are
 * held across events and sent near the end. The stream closes through finish, fail or refusal;
 * each sets ended_, after which further lines are ignored.
 */
#include <algorithm>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/wire_formats/log_target.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/wire_formats/tool_request_index.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::provider;

using namespace tovan::conversation;

namespace {

constexpr const char* kTruncated =
    "The model's response was truncated — it hit the output token limit while generating this tool call. Try "
    "increasing max_tokens for this provider or breaking the task into smaller steps.";
constexpr const char* kIncomplete =
    "A tool call was not completed before the stream ended. Try resending your message or breaking the task into "
    "smaller steps.";

// A missing key, a wrong type and a non-object parent all look the same to the caller: an empty
// result.
std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer refers into object and is valid only as long as that is. A key whose value is JSON
// null still gives a non-null pointer.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The index the reader keys pending calls by: the low 32 bits of the event's index.
std::optional<std::int32_t> index_of(const Json& data) {
  const auto index = event_index(data);
  if (!index) return std::nullopt;
  // Going through unsigned types keeps the low bits whatever the sign or size: 4294967299, which
  // is 2^32 + 3, becomes 3.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*index)));
}

struct Event {
  std::string type;
  Json data;
};

// Splits the payload into its type and the remaining members, so handlers look up their fields in
// data. The members are moved out of the parsed value, which is not used afterwards.
std::expected<Event, std::string> parse_event(std::string_view payload) {
  std::string error;
  auto value = parse_strict(payload, &error);
  if (!value) return std::unexpected(error);
  if (!value->is_object()) return std::unexpected("invalid type: expected struct StreamingEvent");
  const auto type = value->find("type");
  if (type == value->end()) return std::unexpected("missing field `type`");
  if (!type->is_string()) return std::unexpected("invalid type for field `type`: expected a string");
  Event event{type->get<std::string>(), Json::object()};
  for (auto& [k, v] : value->items()) {
    if (k != "type") event.data[k] = std::move(v);
  }
  return event;
}

// Tells block_delta where the text of a delta belongs: straight to the output, to a pending tool
// call, or to one half of the pending thinking.
enum class DeltaKind { Text, InputJson, Thinking, Signature };
struct BlockDelta {
  DeltaKind kind;
  std::string text;
};

// Accepts four delta tags and reads the one string field that goes with each. An unknown tag or a
// missing field is an error, which block_delta logs before moving on.
std::expected<BlockDelta, std::string> parse_delta(const Json& delta) {
  if (!delta.is_object()) return std::unexpected("invalid type: expected internally tagged enum ContentBlockDelta");
  const auto type = text_member(delta, "type");
  if (!type) return std::unexpected("missing field `type`");
  struct Variant {
    const char* tag;
    const char* field;
    DeltaKind kind;
  };
  static constexpr Variant kVariants[] = {{"text_delta", "text", DeltaKind::Text},
                                          {"input_json_delta", "partial_json", DeltaKind::InputJson},
                                          {"thinking_delta", "thinking", DeltaKind::Thinking},
                                          {"signature_delta", "signature", DeltaKind::Signature}};
  for (const auto& v : kVariants) {
    if (*type != v.tag) continue;
    auto text = text_member(delta, v.field);
    if (!text) return std::unexpected(fmt::format("missing or invalid field `{}`", v.field));
    return BlockDelta{v.kind, std::move(*text)};
  }
  return std::unexpected(fmt::format("unknown variant `{}`", *type));
}

// "Received N characters of arguments; cut off at: …" with the last 80 characters.
std::string cut_off_text(const char* base, std::string_view arguments) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < arguments.size()) {
    starts.push_back(i);
    (void)base::next_code_point(arguments, i);
  }
  // starts holds the byte offset of every code point, so the cut never lands inside a multi-byte
  // character. With 100 characters the tail begins at starts[20]; with 80 or fewer the whole text
  // is shown.
  const std::size_t from = starts.size() > 80 ? starts[starts.size() - 80] : 0;
  return fmt::format("{}\nReceived {} characters of arguments; cut off at: …{}", base, starts.size(),
                     arguments.substr(from));
}

}  // namespace

// Each message made here carries the id from message_start, so the pieces of one response can be
// matched up. Before that event the id is empty.
Message StreamParser::message() const {
  Message m = Message::assistant();
  m.id = message_id_;
  return m;
}

void StreamParser::emit(MessageContent item, std::vector<StreamResult>& out) const {
  out.emplace_back(StreamItem{message().with_content(std::move(item)), std::nullopt});
}

// The error is the last result: ended_ makes a later finish do nothing, so held usage and pending
// tool calls are not sent.
void StreamParser::fail(ProviderError error, std::vector<StreamResult>& out) {
  if (ended_) return;
  out.emplace_back(std::unexpected(std::move(error)));
  ended_ = true;
}

// Handles one line at a time and appends any results to out. Lines without the "data:" prefix,
// such as "event:" lines, are skipped because the type is also inside the JSON.
void StreamParser::feed_line(std::string_view line, std::vector<StreamResult>& out) {
  if (ended_ || base::trim_whitespace(line).empty() || !line.starts_with("data:")) return;
  const std::string_view payload = line.starts_with("data: ") ? line.substr(6) : line.substr(5);
  if (base::trim_whitespace(payload) == "[DONE]") {
    // finished_ records that the end marker was seen, while ended_ means that no more results may
    // follow. An error or a refusal sets only ended_.
    finished_ = true;
    finish(out);
    return;
  }
  auto event = parse_event(payload);
  // A payload that cannot be parsed is logged and dropped, and the stream goes on with the next
  // line.
  if (!event) {
    log_event(LogLevel::Debug, kAnthropicLogTarget, fmt::format("Failed to parse streaming event: {} - Line: {}", event.error(), payload));
    return;
  }
  const Json& data = event->data;
  if (event->type == "message_start") {
    message_start(data);
  } else if (event->type == "message_delta") {
    message_delta(data, out);
  } else if (event->type == "message_stop") {
    finished_ = true;
    if (const Json* usage = member(data, "usage")) {
      // Counts in the closing event replace the held ones rather than merging with them. Only the
      // earlier cost is carried over, for use when this event reports none.
      std::optional<double> cost = usage_ ? usage_->cost : std::nullopt;
      usage_ = provider_usage(text_member(data, "model").value_or("unknown"), get_usage(data), *usage, cost);
    }
    finish(out);
  } else if (event->type == "content_block_start") {
    block_start(data, out);
  } else if (event->type == "content_block_delta") {
    block_delta(data, out);
  } else if (event->type == "content_block_stop") {
    block_stop(data, out);
  } else {
    log_event(LogLevel::Debug, kAnthropicLogTarget, fmt::format("Unknown streaming event type: {}", event->type));
  }
}

// Sets up the state that later events build on: metadata, message id and first usage counts. It
// produces no output.
void StreamParser::message_start(const Json& data) {
  const Json* msg = member(data, "message");
  if (msg == nullptr) return;
  response_metadata_ = response_metadata(*msg);
  if (auto transformations = input_transformations(*msg)) {
    // Without a service tier there is no metadata object yet, so one is made to hold the
    // transformations.
    if (!response_metadata_) response_metadata_ = Json::object();
    (*response_metadata_)["input_transformations"] = std::move(*transformations);
  }
  if (auto id = text_member(*msg, "id")) message_id_ = std::move(id);
  if (const Json* usage = member(*msg, "usage")) {
    usage_ = provider_usage(text_member(*msg, "model").value_or("unknown"), get_usage(*msg), *usage, std::nullopt);
  }
}

void StreamParser::message_delta(const Json& data, std::vector<StreamResult>& out) {
  if (const Json* usage = member(data, "usage")) {
    const Usage read = get_usage(data);
    if (usage_) {
      // Delta usage may carry only some of the counts, so the raw JSON is passed along to let
      // merge_usage tell an absent count from a zero.
      usage_ = provider_usage(usage_->model, merge_usage(usage_->usage, read, *usage), *usage, usage_->cost);
    } else {
      usage_ = provider_usage(text_member(data, "model").value_or("unknown"), read, *usage, std::nullopt);
    }
  }
  const Json* delta = member(data, "delta");
  if (delta == nullptr) return;
  std::optional<Json> details;
  if (const Json* d = member(*delta, "stop_details"); d != nullptr && !d->is_null()) details = *d;
  const auto reason = text_member(*delta, "stop_reason");
  // The first stop reason is kept; later ones do not replace it. The refusal test below looks at
  // this event's own reason instead.
  if (!stop_reason_ && reason) stop_reason_ = reason;
  if (reason == "refusal") {
    refusal(details, out);
    return;
  }
  // Details that come with a reason other than a refusal are shown to the reader as text.
  if (details) emit(text_content("The provider ended the response with: " + compact(*details)), out);
}

// Ends the stream with an error built from the details: the explanation if there is one, otherwise
// the details as compact JSON. It bypasses finish, so pending tool calls are not reported.
void StreamParser::refusal(const std::optional<Json>& details, std::vector<StreamResult>& out) {
  std::string text = "No additional details were provided.";
  std::optional<std::string> category;
  if (details) {
    auto explanation = text_member(*details, "explanation");
    text = explanation ? std::move(*explanation) : compact(*details);
    category = text_member(*details, "category");
  }
  // Usage has to go out before the error, because nothing is sent after it. It gets the same id
  // and metadata that finish would add.
  if (usage_) {
    ProviderUsage u = std::move(*usage_);
    usage_.reset();
    u.finish_reasons = std::vector<std::string>{"refusal"};
    u.response_id = message_id_;
    u.metadata = response_metadata_;
    out.emplace_back(StreamItem{std::nullopt, std::move(u)});
  }
  out.emplace_back(std::unexpected(ProviderError::refusal(std::move(text), std::move(category))));
  ended_ = true;
}

// Redacted thinking arrives whole and is sent at once. Tool calls and thinking open a pending
// entry that block_delta fills and block_stop closes. Plain text needs no entry.
void StreamParser::block_start(const Json& data, std::vector<StreamResult>& out) {
  const Json* block = member(data, "content_block");
  if (block == nullptr) return;
  const auto type = text_member(*block, "type");
  if (type == "redacted_thinking") {
    if (auto redacted = text_member(*block, "data")) {
      emit(RedactedThinkingContent{std::move(*redacted)}, out);
    } else {
      log_event(LogLevel::Warn, kAnthropicLogTarget, fmt::format("redacted_thinking block missing '{}' field", "data"));
    }
  } else if (type == "tool_use") {
    auto index = index_of(data);
    auto id = text_member(*block, "id");
    auto name = text_member(*block, "name");
    // All three parts are required. Without an entry, later argument deltas and the stop for this
    // index are ignored.
    if (index && id && name) tools_[*index] = PendingTool{std::move(*id), std::move(*name), {}};
  } else if (type == "thinking") {
    thinking_ = PendingThinking{text_member(*block, "thinking").value_or(""), text_member(*block, "signature").value_or("")};
  }
}

// Text is passed on as it arrives. The other kinds are appended to pending state, and are dropped
// if no matching block was opened.
void StreamParser::block_delta(const Json& data, std::vector<StreamResult>& out) {
  const Json* delta_json = member(data, "delta");
  if (delta_json == nullptr) return;
  auto delta = parse_delta(*delta_json);
  if (!delta) {
    log_event(LogLevel::Debug, kAnthropicLogTarget, fmt::format("Unknown content_block_delta type: {}", delta.error()));
    return;
  }
  switch (delta->kind) {
    case DeltaKind::Text:
      out.emplace_back(StreamItem{message().with_text(std::move(delta->text)), std::nullopt});
      break;
    case DeltaKind::InputJson:
      if (auto index = index_of(data)) {
        // Several tool blocks may be open at once, so each fragment is routed by its index.
        // Fragments are joined as raw text and parsed only when the block stops, since one alone
        // is rarely valid JSON.
        if (auto it = tools_.find(*index); it != tools_.end()) it->second.arguments += delta->text;
      }
      break;
    case DeltaKind::Thinking:
      if (thinking_) thinking_->thinking += delta->text;
      break;
    case DeltaKind::Signature:
      if (thinking_) thinking_->signature += delta->text;
      break;
  }
}

void StreamParser::block_stop(const Json& data, std::vector<StreamResult>& out) {
  // Pending thinking is a single slot without an index, so the next block stop closes it,
  // whichever block that names.
  if (thinking_) {
    PendingThinking t = std::move(*thinking_);
    thinking_.reset();
    // A block with only a signature is still sent; one with neither text nor signature is dropped.
    if (!t.thinking.empty() || !t.signature.empty()) {
      emit(thinking_content(std::move(t.thinking), std::move(t.signature)), out);
    }
  }
  const auto index = index_of(data);
  if (!index) return;
  const auto it = tools_.find(*index);
  if (it == tools_.end()) return;
  // Taken out of the table before it is sent, so that finish does not report the same call again
  // as incomplete.
  PendingTool tool = std::move(it->second);
  tools_.erase(it);
  ToolResult<CallToolRequestParams> call;
  std::optional<Json> arguments =
      tool.arguments.empty() ? std::optional(Json::object()) : openai::parse_tool_arguments(tool.arguments);
  if (arguments && !arguments->is_object()) arguments.reset();
  if (arguments) {
    CallToolRequestParams params;
    params.name = std::move(tool.name);
    params.arguments = std::move(*arguments);
    call = std::move(params);
  } else {
    // Bad arguments still produce a tool request with its id, carrying an error in place of the
    // call, so the failure stays tied to that request. tool.arguments is intact here because it
    // was only read above.
    auto explanation = openai::tool_arguments_error(tool.arguments);
    call = std::unexpected(ErrorData{kInvalidParams,
                                     explanation ? std::move(*explanation)
                                                 : "Could not parse tool arguments: " + tool.arguments,
                                     std::nullopt});
  }
  emit(tool_request_at_index(std::move(tool.id), std::move(call), std::nullopt, *index), out);
}

// Closes the stream in a fixed order: unfinished tool calls, the output limit flag, then usage.
// The check on ended_ makes a second call, or one after an error, do nothing.
void StreamParser::finish(std::vector<StreamResult>& out) {
  if (ended_) return;
  ended_ = true;
  const bool limit = stop_reason_ == "max_tokens";
  std::vector<std::int32_t> keys;
  keys.reserve(tools_.size());
  for (const auto& [k, _] : tools_) keys.push_back(k);
  // Sorting gives the unfinished calls in block order, whatever order the table is walked in.
  std::sort(keys.begin(), keys.end());
  for (std::int32_t k : keys) {
    PendingTool& tool = tools_.at(k);
    // Calls still in the table never got their stop event. Their arguments are not parsed, even if
    // they look complete; each becomes an error that quotes where the text broke off.
    ErrorData error{kInvalidParams, cut_off_text(limit ? kTruncated : kIncomplete, tool.arguments), std::nullopt};
    emit(tool_request_at_index(tool.id, std::unexpected(std::move(error)), std::nullopt, k), out);
  }
  tools_.clear();
  // The limit flag travels on a message with no content, so it is reported even when no tool call
  // was cut off.
  if (limit) {
    Message m = message();
    m.metadata.output_token_limit_reached = true;
    out.emplace_back(StreamItem{std::move(m), std::nullopt});
  }
  if (usage_) {
    ProviderUsage u = std::move(*usage_);
    usage_.reset();
    // The stop reason came in an earlier event and is attached only now, together with the id and
    // metadata.
    if (stop_reason_) u.finish_reasons = std::vector<std::string>{*stop_reason_};
    u.response_id = message_id_;
    u.metadata = response_metadata_;
    out.emplace_back(StreamItem{std::nullopt, std::move(u)});
  }
  // Thinking whose block never stopped is discarded.
  thinking_.reset();
}

}  // namespace tovan::wire_formats::anthropic
