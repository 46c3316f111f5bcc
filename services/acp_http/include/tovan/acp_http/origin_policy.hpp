#pragma once
// Which browser origins may use the ACP endpoint: an exact list, or (with none given)
// http and https origins on loopback hosts, plus "null" and "file://" when a secret key
// guards the endpoint. One policy serves the CORS answers and the WebSocket guard.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::acp_http {

struct AllowedOrigins {
  std::shared_ptr<const std::vector<std::string>> origins;
  bool allow_loopback = false;
};

[[nodiscard]] std::vector<std::string> default_allowed_origins();
// The exact values when any are given; else the defaults (with a key) or none, both with
// the loopback allowance.
[[nodiscard]] AllowedOrigins make_allowed_origins(std::vector<std::string> given, bool require_key);
// Byte-exact match first; then, with the loopback allowance, the value parsed as a URL.
[[nodiscard]] bool is_origin_allowed(const AllowedOrigins& policy, std::string_view origin);

}  // namespace tovan::acp_http
