#pragma once
// A line-fed stream parser turned into a message stream: lines are pulled only when the
// consumer asks for the next item. A body that ends without a single event is a failure
// naming what came back, not an empty answer; one that ends before the format's mark of a
// finished answer is a cut-off stream, not a short answer.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/message_stream.hpp"
#include "wire_format_check.hpp"

namespace tovan::wire_formats {

using provider::Task;
using provider::MessageStream;
using provider::ProviderError;
using provider::StreamItem;

// Parser: feed_line(line, out), fail(error, out), finish(out), ended(), and finished():
// whether the mark of a finished answer came.

// The end of a body whose lines held events: a finished answer closes, any other was cut off.
template <class Parser, class Result>
void end_of_events(Parser& parser, std::vector<Result>& out) {
  if (parser.finished()) {
    parser.finish(out);
  } else {
    parser.fail(provider::stream_ended_early(), out);
  }
}

template <class Parser>
class ParsedLineStream final : public MessageStream {
public:
  using Result = std::expected<StreamItem, ProviderError>;

  explicit ParsedLineStream(std::unique_ptr<openai::LineSource> lines) : lines_(std::move(lines)) {}

  Task<std::optional<Result>> next() override {
    while (pending_.empty() && !parser_.ended()) {
      std::vector<Result> produced;
      auto line = co_await lines_->next_line();
      if (!line) {
        if (check_.saw_event()) {
          end_of_events(parser_, produced);
        } else {
          parser_.fail(check_.error(lines_->content_type()), produced);
        }
      } else if (!*line) {
        parser_.fail(std::move(line->error()), produced);
      } else {
        // Until the first event the lines only tell what the body is.
        check_.note(**line);
        if (check_.saw_event()) parser_.feed_line(**line, produced);
      }
      for (auto& item : produced) pending_.push_back(std::move(item));
    }
    if (pending_.empty()) {
      lines_.reset();
      co_return std::nullopt;
    }
    Result item = std::move(pending_.front());
    pending_.pop_front();
    co_return item;
  }

private:
  std::unique_ptr<openai::LineSource> lines_;
  Parser parser_;
  WireFormatCheck check_;
  std::deque<Result> pending_;
};

}  // namespace tovan::wire_formats
