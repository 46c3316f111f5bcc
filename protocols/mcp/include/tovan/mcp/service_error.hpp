#pragma once
// The error of every MCP request, and of the transports beneath it. The display texts
// are the ones the agent shows and matches on, so they are part of the interface.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <tovan/base/error.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::mcp {

// A failure of a transport's send, receive or close: a kind and a text.
struct TransportError {
  enum class Kind { not_connected, invalid_data, io, http };
  Kind kind = Kind::io;
  std::string message;
  // The step that failed, for errors whose cause matters to a retry ("discover response").
  std::string context;
  // The server's WWW-Authenticate challenge of an HTTP refusal.
  std::optional<std::string> www_authenticate;

  [[nodiscard]] std::string display() const { return message; }
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

class ServiceError {
public:
  enum class Kind {
    mcp,                    // the JSON-RPC error object of the server or of the library
    transport_send,         // a message could not be sent
    transport_closed,       // the connection is gone
    unexpected_response,    // a result of another kind than asked for
    lagged,                 // a notification consumer fell behind
    cancelled,              // the caller gave up
    timeout,                // the request time-out elapsed
    input_rounds_exceeded,  // an input-required exchange did not finish
    handshake,              // initialisation failed for another reason
  };

  static ServiceError mcp(ErrorObject error) { return ServiceError(Kind::mcp, std::move(error)); }
  // `transport` names the transport ("tovan::subprocess::McpChildProcess").
  static ServiceError transport_send(std::string_view transport, TransportError error);
  static ServiceError transport_closed() { return ServiceError(Kind::transport_closed); }
  // The connection broke off for `cause` (shown after "Transport closed: ").
  static ServiceError transport_closed(TransportError cause);
  static ServiceError unexpected_response() { return ServiceError(Kind::unexpected_response); }
  static ServiceError lagged(std::uint64_t messages);
  static ServiceError cancelled(std::optional<std::string> reason = std::nullopt);
  static ServiceError timeout(std::chrono::nanoseconds duration);
  static ServiceError input_rounds_exceeded(std::uint32_t rounds);
  static ServiceError handshake(std::string text);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The error object of the mcp kind; for other kinds an internal error carrying the text.
  [[nodiscard]] const ErrorObject* error_object() const { return std::get_if<ErrorObject>(&payload_); }
  [[nodiscard]] const std::optional<std::string>& reason() const { return reason_; }
  [[nodiscard]] std::chrono::nanoseconds duration() const { return duration_; }
  [[nodiscard]] std::uint64_t count() const { return count_; }
  // The transport's own error for transport_send.
  [[nodiscard]] const TransportError* transport_error() const { return std::get_if<TransportError>(&payload_); }

  // "Mcp error: {...}", "Transport closed", "request timeout after PT30S", ...
  [[nodiscard]] std::string display() const;
  // The kind's name with its fields, for texts that must tell the kinds apart:
  // `Mcp(ErrorObject { code: -32602, message: "bad", data: None })`, `TransportClosed`.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;

private:
  explicit ServiceError(Kind kind) : kind_(kind) {}
  ServiceError(Kind kind, ErrorObject e) : kind_(kind), payload_(std::move(e)) {}

  Kind kind_;
  std::variant<std::monostate, ErrorObject, TransportError> payload_;
  std::optional<std::string> reason_;
  std::string text_;  // transport name or handshake text
  std::chrono::nanoseconds duration_{0};
  std::uint64_t count_ = 0;
};

template <class T>
using ServiceResult = std::expected<T, ServiceError>;

Error to_error(const ServiceError& e);

// A duration in ISO 8601 notation: PT30S, PT0.25S, PT0S.
std::string iso8601_duration(std::chrono::nanoseconds d);

}  // namespace tovan::mcp
