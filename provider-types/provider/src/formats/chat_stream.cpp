/*
 * Turns a source of response lines into a stream of results by pulling lines through a parser
 * until something is queued or the parser has ended. One line may yield several results or none,
 * so a queue stands between the two. A plain vector of lines can also serve as the source.
 */
#include "tovan/provider/formats/openai_stream.hpp"

namespace tovan::provider::formats::openai {

namespace {

class ChatStream final : public MessageStream {
public:
  explicit ChatStream(std::unique_ptr<LineSource> lines) : lines_(std::move(lines)) {}

  Task<std::optional<StreamResult>> next() override {
    while (pending_.empty() && !parser_.ended()) {
      std::vector<StreamResult> produced;
      auto line = co_await lines_->next_line();
      if (!line) {
        // Both the end of input and a read error go through the parser, so what it produces for
        // them queues behind the earlier results.
        parser_.finish(produced);
      } else if (!*line) {
        parser_.fail(std::move(line->error()), produced);
      } else {
        parser_.feed_line(**line, produced);
      }
      for (auto& item : produced) pending_.push_back(std::move(item));
    }
    // The queue is empty here only once the parser has ended. The line source can then be dropped,
    // because a later call skips the loop while the parser stays ended.
    if (pending_.empty()) {
      lines_.reset();
      co_return std::nullopt;
    }
    StreamResult item = std::move(pending_.front());
    pending_.pop_front();
    co_return item;
  }

private:
  std::unique_ptr<LineSource> lines_;
  ChatStreamParser parser_;
  std::deque<StreamResult> pending_;
};

class VectorLines final : public LineSource {
public:
  explicit VectorLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  Task<std::optional<std::expected<std::string, ProviderError>>> next_line() override {
    if (next_ >= lines_.size()) co_return std::nullopt;
    co_return std::move(lines_[next_++]);
  }

private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

}  // namespace

MessageStreamPtr response_to_streaming_message(std::unique_ptr<LineSource> lines) {
  return std::make_unique<ChatStream>(std::move(lines));
}

std::unique_ptr<LineSource> lines_of(std::vector<std::string> lines) {
  return std::make_unique<VectorLines>(std::move(lines));
}

}  // namespace tovan::provider::formats::openai
