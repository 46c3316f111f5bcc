/*
 * Connects a line source to the chat stream parser, and offers a source that serves lines already
 * in memory.
 */
#include "tovan/wire_formats/openai_stream.hpp"

#include "parsed_line_stream.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

// Hands out its lines in order, then reports the end with an empty result.
class VectorLines final : public LineSource {
public:
  explicit VectorLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  Task<std::optional<std::expected<std::string, ProviderError>>> next_line() override {
    if (next_ >= lines_.size()) co_return std::nullopt;
    // The line is moved out, so the source can be read through only once.
    co_return std::move(lines_[next_++]);
  }

private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

}  // namespace

MessageStreamPtr response_to_streaming_message(std::unique_ptr<LineSource> lines) {
  return std::make_unique<ParsedLineStream<ChatStreamParser>>(std::move(lines));
}

std::unique_ptr<LineSource> lines_of(std::vector<std::string> lines) {
  return std::make_unique<VectorLines>(std::move(lines));
}

}  // namespace tovan::wire_formats::openai
