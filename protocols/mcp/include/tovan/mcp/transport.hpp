#pragma once
// What carries MCP messages: a child's standard streams, an HTTP connection or an
// in-memory pipe. The peer calls receive() from one task and send() from another, and
// close() once after the last receive().

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/async/spawn.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/mcp/service_error.hpp>

namespace tovan::mcp {

class Transport {
public:
  virtual ~Transport() = default;

  virtual async::Task<std::expected<void, TransportError>> send(Message message) = 0;
  // The next incoming message, or nothing at the end of the stream. A receive that is
  // abandoned (cancelled) loses no input: the next one goes on where it stopped.
  virtual async::Task<std::optional<Message>> receive() = 0;
  virtual async::Task<std::expected<void, TransportError>> close() = 0;

  // Why receive() gave its end: nothing when the other side ended the stream, the fault
  // when the stream broke off (a line over the budget, say).
  [[nodiscard]] virtual std::optional<TransportError> failure() const { return std::nullopt; }

  // The name put into transport errors.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Told once the handshake fixed the revision; safe to call from any thread.
  virtual void set_protocol_version(std::string_view /*version*/) {}
};

}  // namespace tovan::mcp
