#pragma once
// Records of the session methods, as far as the server routes them so far.

#include <optional>
#include <string>

#include <tovan/json/json.hpp>

#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp {

namespace method {
inline constexpr std::string_view session_cancel = "session/cancel";
inline constexpr std::string_view session_close = "session/close";
inline constexpr std::string_view session_delete = "session/delete";
}  // namespace method

// "session/cancel": stop the session's running prompt turn.
struct CancelNotification {
  std::string session_id;
  std::optional<Value> meta;

  static json::Result<CancelNotification> from_json(const json::Node& node);  // "struct CancelNotification"
  [[nodiscard]] Value to_value() const;
};

// "session/close": end the session on this connection.
struct CloseSessionRequest {
  std::string session_id;
  std::optional<Value> meta;

  static json::Result<CloseSessionRequest> from_json(const json::Node& node);  // "struct CloseSessionRequest"
};

// "session/delete": remove a stored session with its messages.
struct DeleteSessionRequest {
  std::string session_id;
  std::optional<Value> meta;

  static json::Result<DeleteSessionRequest> from_json(const json::Node& node);  // "struct DeleteSessionRequest"
};

}  // namespace tovan::acp
