/*
 * In-memory byte pipes over bounded channels of string chunks, and a crossed pair of them that
 * carries the stdio framing within one process. A writer cuts its bytes into chunks and waits
 * while the channel is full; a reader hands a chunk out in pieces that fit its caller's buffer.
 * Destroying the writer closes the channel, which is how the reader learns of the end.
 */
#include "tovan/mcp/duplex_pipe.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include <tovan/async/channel.hpp>

namespace tovan::mcp {

namespace {

// Bytes travel in chunks through a bounded channel; the bound is counted in chunks of at
// most `chunk` bytes, so the pipe holds about `capacity` bytes.
constexpr std::size_t chunk = 4096;

class PipeReader final : public ByteReader {
public:
  explicit PipeReader(async::Receiver<std::string> rx) : rx_(std::move(rx)) {}

  async::Task<std::expected<std::size_t, TransportError>> read_some(std::span<char> buffer) override {
    // Fetches a chunk when the last one is used up: a chunk of 10 bytes read through a 4-byte
    // buffer gives 4, 4 and 2 before the next receive().
    if (pending_.size() == offset_) {
      auto got = co_await rx_.receive();
      if (!got) {
        co_return std::size_t{0};
      }
      pending_ = std::move(*got);
      offset_ = 0;
    }
    const std::size_t n = std::min(buffer.size(), pending_.size() - offset_);
    std::memcpy(buffer.data(), pending_.data() + offset_, n);
    offset_ += n;
    co_return n;
  }

private:
  async::Receiver<std::string> rx_;
  std::string pending_;
  std::size_t offset_ = 0;
};

class PipeWriter final : public ByteWriter {
public:
  explicit PipeWriter(async::Sender<std::string> tx) : tx_(std::move(tx)) {}
  ~PipeWriter() override { tx_.close(); }

  async::Task<std::expected<void, TransportError>> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), chunk);
      // Copied because bytes views the caller's memory, which may be gone when the reader gets
      // there. 10000 bytes travel as 4096, 4096 and 1808.
      auto sent = co_await tx_.send(std::string(bytes.substr(0, n)));
      if (!sent) {
        co_return std::unexpected(TransportError{TransportError::Kind::io, "Broken pipe", {}});
      }
      bytes.remove_prefix(n);
    }
    co_return std::expected<void, TransportError>();
  }

private:
  async::Sender<std::string> tx_;
};

}  // namespace

std::pair<std::unique_ptr<ByteReader>, std::unique_ptr<ByteWriter>> make_byte_pipe(std::size_t capacity) {
  // At least one slot: 65536 gives 16 chunks, while 1000 would round down to 0.
  auto [tx, rx] = async::make_channel<std::string>(std::max<std::size_t>(1, capacity / chunk));
  return {std::make_unique<PipeReader>(std::move(rx)), std::make_unique<PipeWriter>(std::move(tx))};
}

std::pair<PipeEnd, PipeEnd> make_duplex_pipe(std::size_t capacity) {
  auto [a_reader, b_writer] = make_byte_pipe(capacity);
  auto [b_reader, a_writer] = make_byte_pipe(capacity);
  return {PipeEnd{std::move(a_reader), std::move(a_writer)}, PipeEnd{std::move(b_reader), std::move(b_writer)}};
}

std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> make_in_process_transports() {
  auto [client, server] = make_duplex_pipe();
  return {std::make_unique<StreamTransport>(std::move(client.reader), std::move(client.writer), "in-process client"),
          std::make_unique<StreamTransport>(std::move(server.reader), std::move(server.writer), "in-process server")};
}

}  // namespace tovan::mcp
