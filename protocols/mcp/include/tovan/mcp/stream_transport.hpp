#pragma once
// The stdio framing of MCP over any pair of byte streams: each message is one line of
// JSON text ended by a line feed. Incoming lines may end in CR LF and may start with a
// byte-order mark; blank lines are skipped; a line that is JSON but no message is
// answered with -32600 "Invalid request" (no id), and a line that is no JSON at all is
// dropped, or, for a peer that asked for it, answered with -32700 "Parse error" (id
// null). A line longer than its budget ends the stream with a failure. The child-process
// and in-memory transports are this framing over their streams.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tovan/base/line_limit.hpp>
#include <tovan/mcp/transport.hpp>

namespace tovan::mcp {

namespace detail {
class AsyncLock;
}

class ByteReader {
public:
  virtual ~ByteReader() = default;
  // Some bytes, or 0 at the end of the stream. Cancellation must lose no byte.
  virtual async::Task<std::expected<std::size_t, TransportError>> read_some(std::span<char> buffer) = 0;
};

class ByteWriter {
public:
  virtual ~ByteWriter() = default;
  virtual async::Task<std::expected<void, TransportError>> write_all(std::string_view bytes) = 0;
};

// What becomes of an incoming line that is no JSON.
enum class UnparsableLines { drop, answer };

class StreamTransport : public Transport {
public:
  StreamTransport(std::unique_ptr<ByteReader> reader, std::unique_ptr<ByteWriter> writer, std::string name,
                  UnparsableLines unparsable = UnparsableLines::drop, std::size_t max_line = base::kMaxLineBytes);
  ~StreamTransport() override;

  async::Task<std::expected<void, TransportError>> send(Message message) override;
  async::Task<std::optional<Message>> receive() override;
  // Closes the writing side; reading goes on until the other side ends.
  async::Task<std::expected<void, TransportError>> close() override;
  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] std::optional<TransportError> failure() const override { return failure_; }

  // Empties the writer slot (the other side sees the end of its input); later sends
  // fail with "Transport is closed".
  async::Task<void> close_writer();

private:
  async::Task<std::expected<void, TransportError>> write_line(std::string line);

  std::unique_ptr<ByteReader> reader_;
  std::unique_ptr<ByteWriter> writer_;
  std::unique_ptr<detail::AsyncLock> write_lock_;
  std::string name_;
  UnparsableLines unparsable_;
  std::size_t max_line_;
  std::optional<TransportError> failure_;
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

// Splits one framed line into its message the way the stdio framing does; exposed for
// the fuzzer and the tests. `line` has no line feed.
struct FramedLine {
  enum class Kind { skip, message, invalid_request, unparsable };
  Kind kind = Kind::skip;
  std::optional<Message> message;
  std::string error;
};
[[nodiscard]] FramedLine decode_line(std::string_view line);

}  // namespace tovan::mcp
