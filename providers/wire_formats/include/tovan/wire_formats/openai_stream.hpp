#pragma once
// The streaming side of the chat-completions format: usage readers, the text and
// signature of a delta, the tool-call table, and the line-fed stream parser with its
// asynchronous wrapper.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan/conversation/think_tags.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::wire_formats::openai {

using provider::Usage;
using provider::Task;
using provider::MessageStreamPtr;
using provider::ProviderError;
using provider::ProviderUsage;
using provider::StreamItem;

// o-series and GPT-5/GPT-6 names.
bool is_openai_reasoning_model(std::string_view model);

// Token counts of a usage object, or of a response or chunk holding one under "usage".
Usage get_usage(const Json& value);
// The reported price: a finite, non-negative "cost" number.
std::optional<double> get_cost(const Json& usage);
// The usage record of a chunk; nothing without usage, without a model name, or without
// an output count.
std::optional<ProviderUsage> chunk_usage(const StreamingChunk& chunk, const std::optional<std::string>& fallback_model);
// Copies the response id (always) and the choices' finish reasons (when any) of a whole answer.
void set_response_metadata(ProviderUsage& usage, const Json& response);

struct TextAndSignature {
  std::optional<std::string> text;
  std::optional<std::string> signature;
};
// The text of a delta's content and the signature of its first text part carrying one.
TextAndSignature delta_text_and_signature(const std::optional<Json>& content);

// Tool calls being assembled during one tool-call pass, keyed by the provider's index.
class ToolCallTable {
public:
  struct Entry {
    std::string id;
    std::string name;
    std::string arguments;
    Json extra = Json::object();
  };

  // The chunk that opens the pass: calls need an id and a name; a missing index is the
  // position in the list.
  void add_first(const std::vector<DeltaToolCall>& calls);
  // Later chunks: fragments continue the call of their index, or start one.
  void merge(const std::vector<DeltaToolCall>& calls);
  // One tool request per entry in ascending index order. `reasoning_details`, when not
  // empty, goes into the first request's metadata.
  [[nodiscard]] std::vector<conversation::MessageContent> build(const std::optional<std::string>& signature,
                                                                bool output_limit,
                                                                const std::vector<Json>& reasoning_details) const;
  [[nodiscard]] bool empty() const { return entries_.empty(); }

private:
  void start(std::int32_t key, const DeltaToolCall& call);
  std::unordered_map<std::int32_t, Entry> entries_;
};

using StreamResult = std::expected<StreamItem, ProviderError>;

// The chat-completions stream as a synchronous state machine: feed it the body's lines
// (without terminators), then `finish` at the end of the body. Items come out in order;
// after an error or the end nothing more is produced.
class ChatStreamParser {
public:
  void feed_line(std::string_view line, std::vector<StreamResult>& out);
  // A read error of the line source: yielded, and the stream ends.
  void fail(ProviderError error, std::vector<StreamResult>& out);
  // The end of the body.
  void finish(std::vector<StreamResult>& out);
  [[nodiscard]] bool ended() const { return mode_ == Mode::Ended; }
  // Whether the answer was marked finished: a finish reason or "[DONE]" came.
  [[nodiscard]] bool finished() const { return done_ || last_finish_.has_value(); }

private:
  enum class Mode { Normal, Tools, Ended };

  void normal_chunk(StreamingChunk& chunk, std::vector<StreamResult>& out);
  void tool_chunk(StreamingChunk& chunk, std::vector<StreamResult>& out);
  void emit_tools(std::vector<StreamResult>& out);
  void end_phase(std::vector<StreamResult>& out);
  void note_chunk(const StreamingChunk& chunk);
  void take_reasoning(const Delta& delta, std::string& chunk_reasoning);
  [[nodiscard]] conversation::Message message(std::vector<conversation::MessageContent> content,
                                              std::optional<std::string> id, bool limit) const;

  Mode mode_ = Mode::Normal;
  ToolCallTable table_;
  std::optional<std::string> tools_id_;
  std::string reasoning_;
  std::size_t reasoning_emitted_ = 0;
  std::vector<Json> reasoning_details_;
  conversation::ThinkTagSplitter think_;
  std::string tag_thinking_;
  std::optional<std::string> signature_;
  std::optional<std::string> last_model_;
  std::optional<std::string> last_id_;
  std::optional<std::string> last_finish_;
  std::optional<ProviderUsage> usage_;
  bool reasoning_seen_ = false;
  bool output_limit_ = false;
  bool limit_reported_ = false;
  bool usage_sent_ = false;
  bool done_ = false;
};

// A pull source of body lines without terminators; nothing at the end, an error on a
// failed read.
class LineSource {
public:
  virtual ~LineSource() = default;
  virtual Task<std::optional<std::expected<std::string, ProviderError>>> next_line() = 0;
  // The Content-Type of the body the lines come from, when there is one.
  [[nodiscard]] virtual std::optional<std::string> content_type() const { return std::nullopt; }
};

// The parser over a line source; nothing is read before the first poll.
MessageStreamPtr response_to_streaming_message(std::unique_ptr<LineSource> lines);

// Lines of an in-memory list (recorded streams, tests).
std::unique_ptr<LineSource> lines_of(std::vector<std::string> lines);

}  // namespace tovan::wire_formats::openai
