/*
 * Turns an HTTP response body into a stream of chat messages in three layers. The innermost
 * collects body pieces in a buffer and cuts lines from it, the wire format's reader makes items
 * from those lines, and the outermost writes each message item to the request log before its
 * caller sees it. Data is pulled: a request for an item leads to requests for lines, and another
 * body piece is read only when the buffer holds no whole line. Failures in reading and logging are
 * returned as error values.
 */
#include "tovan/openai_compatible/chat_completions_stream.hpp"

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/line_limit.hpp"
#include "tovan/base/text.hpp"
#include "tovan/conversation/message_encoding.hpp"

namespace tovan::openai_compatible {

using provider::ProviderError;
using wire_formats::openai::StreamResult;
using async::Task;
using wire_formats::openai::LineSource;

namespace {

class BodyLines final : public LineSource {
public:
  explicit BodyLines(http::HttpResponse response) : response_(std::move(response)) { buffer_.reserve(8192); }
  BodyLines(http::HttpResponse response, std::chrono::milliseconds stall, std::string stall_text)
      : BodyLines(std::move(response)) {
    stall_ = stall;
    stall_text_ = std::move(stall_text);
  }

  Task<std::optional<std::expected<std::string, ProviderError>>> next_line() override {
    std::optional<http::Clock::time_point> stall_at;
    // Set once per call, so a server that trickles pieces without finishing a line does not renew
    // its time. A line already in the buffer is returned without a look at the clock.
    if (stall_ && lines_given_) stall_at = http::Clock::now() + *stall_;
    auto line = co_await read_line(stall_at);
    lines_given_ = true;
    co_return line;
  }

  [[nodiscard]] std::optional<std::string> content_type() const override { return response_.headers.get("content-type"); }

private:
  Task<std::optional<std::expected<std::string, ProviderError>>> read_line(std::optional<http::Clock::time_point> stall_at) {
    for (;;) {
      // The search resumes where the last one stopped, so a long line arriving in many pieces is
      // not scanned again. With "ab" searched and "c\nde\n" added, it starts at 2 and finds the
      // newline at 3; start_ becomes 4, past searched_, so the next search starts at 4.
      const auto nl = buffer_.find('\n', std::max(start_, searched_));
      // Measured for finished and open lines alike, so the buffer cannot grow without end while no
      // newline comes. A line of exactly kMaxLineBytes passes; a "\r" before the newline counts
      // here.
      if ((nl == std::string::npos ? buffer_.size() : nl) - start_ > base::kMaxLineBytes) {
        co_return std::expected<std::string, ProviderError>(std::unexpected(provider::stream_decode_error(
            fmt::format("a line of the stream is longer than {} bytes", base::kMaxLineBytes))));
      }
      if (nl != std::string::npos) {
        std::size_t end = nl;
        if (end > start_ && buffer_[end - 1] == '\r') --end;
        std::string line = buffer_.substr(start_, end - start_);
        given_ += nl + 1 - start_;
        start_ = nl + 1;
        co_return checked(std::move(line));
      }
      if (ended_) {
        // A body that ended with a newline leaves nothing here, so no extra empty line is given.
        if (start_ >= buffer_.size()) co_return std::nullopt;
        std::string line = buffer_.substr(start_);
        given_ += buffer_.size() - start_;
        start_ = buffer_.size();
        co_return checked(std::move(line));
      }
      buffer_.erase(0, start_);
      start_ = 0;
      searched_ = buffer_.size();
      if (!response_.body) {
        ended_ = true;
        continue;
      }
      auto deadline = response_.deadline;
      // The nearer limit applies; the response's own deadline still holds when there is no stall
      // limit.
      if (stall_at && (!deadline || *stall_at < *deadline)) deadline = stall_at;
      auto piece = co_await response_.body->next(deadline);
      // A timeout is a stall only once the stall limit has passed; one from an earlier response
      // deadline keeps its own text.
      if (!piece && stall_at && piece.error().kind == http::HttpErrorKind::Timeout && http::Clock::now() >= *stall_at) {
        co_return std::expected<std::string, ProviderError>(std::unexpected(provider::stream_decode_error(stall_text_)));
      }
      if (!piece) {
        co_return std::expected<std::string, ProviderError>(
            std::unexpected(provider::stream_decode_error(piece.error().display())));
      }
      if (!*piece) {
        ended_ = true;
      } else {
        buffer_ += **piece;
      }
    }
  }

  // UTF-8 is judged on whole lines, since a character may be split between pieces: the bytes C3
  // and A9 are invalid apart but form one letter together. given_ already includes this line, so
  // the line that crosses the total is refused.
  std::expected<std::string, ProviderError> checked(std::string line) const {
    if (given_ > kMaxStreamBytes) {
      return std::unexpected(provider::stream_decode_error(fmt::format("the stream is longer than {} bytes", kMaxStreamBytes)));
    }
    if (!base::is_valid_utf8(line)) return std::unexpected(provider::stream_decode_error("stream did not contain valid UTF-8"));
    return line;
  }

  http::HttpResponse response_;
  std::string buffer_;
  // Start of the first line not yet given out. Bytes before it stay in the buffer until the next
  // body read, so cutting several lines from one piece moves nothing.
  std::size_t start_ = 0;
  // The part of the open line already searched for its end.
  std::size_t searched_ = 0;
  bool ended_ = false;
  // Bytes of the lines given out so far, line ends included.
  std::size_t given_ = 0;
  std::optional<std::chrono::milliseconds> stall_;
  std::string stall_text_;
  bool lines_given_ = false;
};

class LoggedStream final : public provider::MessageStream {
public:
  LoggedStream(provider::MessageStreamPtr inner, provider::RequestLog log)
      : inner_(std::move(inner)), log_(std::move(log)) {}

  Task<std::optional<StreamResult>> next() override {
    if (finished_) co_return std::nullopt;
    auto item = co_await inner_->next();
    if (!item) {
      finish();
      co_return std::nullopt;
    }
    // An error is passed on without a log write here and is the last item: later calls return
    // nothing.
    if (!*item) {
      finish();
      co_return std::move(*item);
    }
    // What the API changed in the request (thinking it dropped) goes on its own line,
    // ahead of the usage that reports it.
    if (const auto& u = (*item)->usage; u && u->metadata && u->metadata->is_object()) {
      if (auto found = u->metadata->find("input_transformations"); found != u->metadata->end()) {
        provider::Json record = provider::Json::object();
        record["input_transformations"] = *found;
        if (auto w = log_.write(record, provider::Usage{}); !w) {
          finish();
          co_return StreamResult(std::unexpected(ProviderError::execution_error(w.error())));
        }
      }
    }
    std::optional<provider::Json> data;
    if ((*item)->message) data = conversation::encode_message(*(*item)->message);
    const provider::Usage usage = (*item)->usage ? (*item)->usage->usage : provider::Usage{};
    if (auto w = log_.write_chunk(data, usage); !w) {
      finish();
      co_return StreamResult(std::unexpected(ProviderError::execution_error(w.error())));
    }
    co_return std::move(*item);
  }

private:
  // After this inner_ is null, which is why next() must check finished_ before it touches the
  // stream.
  void finish() {
    finished_ = true;
    inner_.reset();
    log_ = {};
  }

  provider::MessageStreamPtr inner_;
  provider::RequestLog log_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<LineSource> body_lines(http::HttpResponse response) {
  return std::make_unique<BodyLines>(std::move(response));
}

std::unique_ptr<LineSource> body_lines(http::HttpResponse response, std::chrono::milliseconds stall,
                                       std::string stall_text) {
  return std::make_unique<BodyLines>(std::move(response), stall, std::move(stall_text));
}

provider::MessageStreamPtr chat_completions_stream(http::HttpResponse response, provider::RequestLog log) {
  return chat_completions_stream(body_lines(std::move(response)), std::move(log));
}

provider::MessageStreamPtr chat_completions_stream(std::unique_ptr<LineSource> lines, provider::RequestLog log) {
  return logged_stream(wire_formats::openai::response_to_streaming_message(std::move(lines)), std::move(log));
}

provider::MessageStreamPtr logged_stream(provider::MessageStreamPtr inner, provider::RequestLog log) {
  return std::make_unique<LoggedStream>(std::move(inner), std::move(log));
}

}  // namespace tovan::openai_compatible
