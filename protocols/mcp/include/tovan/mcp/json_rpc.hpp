#pragma once
// JSON-RPC 2.0 messages as MCP sends them: requests, notifications, results and errors.
// Wire records only: this header depends on nothing but the JSON layer, so front ends,
// tests and fuzzers can use it without a runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <tovan/json/json.hpp>

namespace tovan::mcp {

// JSON-RPC error codes used by MCP.
namespace error_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
}  // namespace error_code

// A request identifier: a number or a string, compared by kind and value.
class RequestId {
public:
  RequestId() = default;
  RequestId(std::int64_t n) : value_(n) {}  // NOLINT: ids are numbers most of the time
  RequestId(std::string s) : value_(std::move(s)) {}  // NOLINT

  [[nodiscard]] bool is_number() const { return std::holds_alternative<std::int64_t>(value_); }
  [[nodiscard]] std::int64_t number() const { return std::get<std::int64_t>(value_); }
  [[nodiscard]] const std::string& string() const { return std::get<std::string>(value_); }
  [[nodiscard]] Json to_value() const;
  // The id as JSON text: 7 or "abc".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const RequestId&, const RequestId&) = default;
  friend auto operator<=>(const RequestId&, const RequestId&) = default;

private:
  std::variant<std::int64_t, std::string> value_;
};

// The error object of a JSON-RPC error response.
struct ErrorObject {
  int code = error_code::internal_error;
  std::string message;
  std::optional<Json> data;

  [[nodiscard]] Json to_value() const;
  // {"code":-32601,"message":"x"} as compact JSON text.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const ErrorObject&, const ErrorObject&) = default;
};

struct Request {
  RequestId id;
  std::string method;
  // An object or absent; other JSON kinds are refused by the decoder.
  std::optional<Json> params;
  friend bool operator==(const Request&, const Request&) = default;
};

struct Notification {
  std::string method;
  std::optional<Json> params;
  friend bool operator==(const Notification&, const Notification&) = default;
};

struct Response {
  RequestId id;
  Json result;
  friend bool operator==(const Response&, const Response&) = default;
};

// An error response; the id is absent when the request's own id could not be read.
struct ErrorResponse {
  std::optional<RequestId> id;
  ErrorObject error;
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

using Message = std::variant<Request, Notification, Response, ErrorResponse>;

// Why a text is no message: not JSON at all, or JSON that fits no message shape.
struct DecodeError {
  enum class Kind { syntax, shape };
  Kind kind;
  std::string text;
};

// Decodes one message from its JSON text (one line of the stdio framing, one HTTP body
// or one SSE event).
[[nodiscard]] std::expected<Message, DecodeError> decode_message(std::string_view text);
// Decodes one message from a parsed value (always a shape error when it fails).
[[nodiscard]] std::expected<Message, DecodeError> decode_message_value(const Json& value);

[[nodiscard]] Json to_value(const Message& message);
// Compact JSON text without a line feed.
[[nodiscard]] std::string encode(const Message& message);

// The "_meta" object of a request's or notification's params, or null.
[[nodiscard]] const Json& meta_of(const std::optional<Json>& params);

}  // namespace tovan::mcp
