/*
 * Carries messages over a byte stream, one JSON text per line. send() encodes a message and writes
 * it with its newline under write_lock_; receive() gathers chunks in buffer_, cuts out a line, has
 * decode_line sort it, and returns the first real message. Lines that are no message may be
 * answered from within receive(), through the same lock, so replies and sends do not mix. Once
 * ended_ is set and buffer_ is empty, receive() keeps returning nullopt.
 */
#include "tovan/mcp/stream_transport.hpp"

#include <fmt/format.h>

#include <tovan/log/log.hpp>
#include <tovan/mcp/log_target.hpp>

#include "async_lock.hpp"

namespace tovan::mcp {

namespace {
constexpr std::size_t read_chunk = 64 * 1024;
}  // namespace

// The carriage return and the byte order mark go before the test for emptiness, so a line holding
// nothing else counts as blank and is skipped.
FramedLine decode_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.starts_with("\xEF\xBB\xBF")) {
    line.remove_prefix(3);
  }
  if (line.empty()) {
    return {};
  }
  auto decoded = decode_message(line);
  if (decoded) {
    return FramedLine{FramedLine::Kind::message, std::move(*decoded), {}};
  }
  // A shape error means the text was JSON but no valid message; other decode errors count as
  // unparsable. receive() answers the two differently.
  if (decoded.error().kind == DecodeError::Kind::shape) {
    return FramedLine{FramedLine::Kind::invalid_request, std::nullopt, std::move(decoded.error().text)};
  }
  return FramedLine{FramedLine::Kind::unparsable, std::nullopt, std::move(decoded.error().text)};
}

StreamTransport::StreamTransport(std::unique_ptr<ByteReader> reader, std::unique_ptr<ByteWriter> writer,
                                 std::string name, UnparsableLines unparsable, std::size_t max_line)
    : reader_(std::move(reader)),
      writer_(std::move(writer)),
      write_lock_(std::make_unique<detail::AsyncLock>()),
      name_(std::move(name)),
      unparsable_(unparsable),
      max_line_(max_line) {}

StreamTransport::~StreamTransport() = default;

async::Task<std::expected<void, TransportError>> StreamTransport::write_line(std::string line) {
  // writer_ is tested after the lock is held, since close_writer() may have dropped it while this
  // coroutine waited.
  auto guard = co_await write_lock_->lock();
  if (!writer_) {
    co_return std::unexpected(TransportError{TransportError::Kind::not_connected, "Transport is closed", {}});
  }
  co_return co_await writer_->write_all(line);
}

async::Task<std::expected<void, TransportError>> StreamTransport::send(Message message) {
  std::string line;
  try {
    line = encode(message);
  } catch (const std::exception& e) {
    co_return std::unexpected(TransportError{TransportError::Kind::invalid_data, e.what(), {}});
  }
  line.push_back('\n');
  co_return co_await write_line(std::move(line));
}

async::Task<std::optional<Message>> StreamTransport::receive() {
  while (true) {
    // Leftover bytes keep the loop going after the end, so a last line without a newline is still
    // delivered.
    if (ended_ && buffer_.empty()) {
      co_return std::nullopt;
    }
    auto newline = buffer_.find('\n', scanned_);
    std::string line;
    // Without a newline the whole buffer counts as the line so far. An endless line is thus
    // stopped at most one read_chunk past max_line_, not held until it ends.
    const std::size_t length = newline == std::string::npos ? buffer_.size() : newline;
    if (length > max_line_) {
      // The peer is given up: dropping the reader closes our end, so a peer that keeps
      // writing learns of it rather than blocking on a full pipe.
      failure_ = TransportError{TransportError::Kind::invalid_data,
                                fmt::format("Failed to read from {}: a line longer than {} bytes", name_, max_line_),
                                {}};
      log::error(kStreamTransportLogTarget, failure_->message);
      ended_ = true;
      buffer_ = std::string();
      scanned_ = 0;
      // Later calls return at the top of the loop, because ended_ is set and buffer_ is empty, so
      // the missing reader is not used again.
      reader_.reset();
      co_return std::nullopt;
    }
    if (newline != std::string::npos) {
      line.assign(buffer_, 0, newline);
      buffer_.erase(0, newline + 1);
      scanned_ = 0;
    } else if (ended_) {
      line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
    } else {
      // Remembers how far the search got: after 100 bytes without a newline, the next find starts
      // at offset 100 and does not rescan them.
      scanned_ = buffer_.size();
      const std::size_t old = buffer_.size();
      // The buffer grows before the read and is cut back to the bytes that arrived. The error and
      // exception paths cut it too, or the filler would be taken for input.
      buffer_.resize(old + read_chunk);
      std::expected<std::size_t, TransportError> got;
      try {
        got = co_await reader_->read_some(std::span<char>(buffer_.data() + old, read_chunk));
      } catch (...) {
        buffer_.resize(old);
        throw;
      }
      if (!got) {
        buffer_.resize(old);
        log::error(kStreamTransportLogTarget, "Error reading from stream: " + got.error().display());
        ended_ = true;
        buffer_.clear();
        co_return std::nullopt;
      }
      buffer_.resize(old + *got);
      // Zero bytes mean the end of the stream. The next pass hands out any unfinished line,
      // whereas a read error above discards it.
      if (*got == 0) {
        ended_ = true;
      }
      continue;
    }
    auto framed = decode_line(line);
    switch (framed.kind) {
    case FramedLine::Kind::skip:
      break;
    case FramedLine::Kind::message:
      co_return std::move(*framed.message);
    case FramedLine::Kind::invalid_request: {
      log::debug(kStreamTransportLogTarget, "Protocol error on incoming message: " + framed.error);
      std::string reply = R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid request"}})";
      reply.push_back('\n');
      (void)co_await write_line(std::move(reply));
      break;
    }
    // With drop, stray output on the stream is logged and passed over. Otherwise the peer gets a
    // parse error, and a failed write of that reply does not stop the reading.
    case FramedLine::Kind::unparsable: {
      if (unparsable_ == UnparsableLines::drop) {
        log::debug(kStreamTransportLogTarget, "Ignoring unparsable incoming message: " + framed.error);
        break;
      }
      log::debug(kStreamTransportLogTarget, "Unparsable incoming message: " + framed.error);
      std::string reply = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
      reply.push_back('\n');
      (void)co_await write_line(std::move(reply));
      break;
    }
    }
  }
}

async::Task<void> StreamTransport::close_writer() {
  // Waiting for the lock lets a write in progress finish before its writer is destroyed.
  auto guard = co_await write_lock_->lock();
  writer_.reset();
}

// Closes the writing side alone; reader_ stays, so receive() can still drain what the peer sends.
async::Task<std::expected<void, TransportError>> StreamTransport::close() {
  co_await close_writer();
  co_return std::expected<void, TransportError>();
}

}  // namespace tovan::mcp
