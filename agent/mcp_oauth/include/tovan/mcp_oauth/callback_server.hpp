#pragma once
// The local server that takes the browser's redirect after a sign-in: one route,
// "/oauth_callback" on 127.0.0.1, whose first valid request hands the callback URL to the
// waiting flow exactly once; every valid request gets the confirmation page. Served by
// the shared loopback listener.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/async/spawn.hpp"

namespace tovan::mcp_oauth {

struct CallbackParams {
  std::string code;
  std::string state;
  std::optional<std::string> iss;
};

// The query of a redirect, form-decoded; the error is the decoder's message
// ("missing field `code`", "duplicate field `state`").
[[nodiscard]] std::expected<CallbackParams, std::string> decode_callback_query(std::string_view query);
// "http://callback/oauth_callback?code=…&state=…[&iss=…]".
[[nodiscard]] std::string callback_url(const CallbackParams& params);
[[nodiscard]] std::string render_callback_page(std::string_view name);

// TOVAN_OAUTH_CALLBACK_PORT; 0 (any free port) when unset or not a port.
[[nodiscard]] std::uint16_t oauth_callback_port();
[[nodiscard]] std::uint16_t parse_callback_port(std::optional<std::string_view> text);
// TOVAN_OAUTH_CALLBACK_TIMEOUT_SECONDS; 300 when unset, unreadable or 0.
[[nodiscard]] std::uint64_t oauth_callback_timeout_secs();
[[nodiscard]] std::uint64_t parse_callback_timeout(std::optional<std::string_view> text);

// Writes the manual-authorization prompt on standard error and logs it.
void show_manual_authorization_prompt(const std::string& name, const std::string& url);

class OAuthCallbackServer {
public:
  struct State;
  // Binds 127.0.0.1 at `port` and starts serving; the error is the socket's.
  static async::Task<std::expected<std::unique_ptr<OAuthCallbackServer>, std::string>> start(std::string name,
                                                                                            std::uint16_t port);
  ~OAuthCallbackServer();
  OAuthCallbackServer(const OAuthCallbackServer&) = delete;
  OAuthCallbackServer& operator=(const OAuthCallbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string redirect_uri() const;

  // The callback URL, or the time-out or closed-channel message.
  async::Task<std::expected<std::string, std::string>> wait(std::uint64_t timeout_secs, std::string authorization_url);
  // Ends serving and closes the listener; the port is free once this returns.
  async::Task<void> stop();

private:
  OAuthCallbackServer() = default;
  std::string name_;
  std::uint16_t port_ = 0;
  std::shared_ptr<State> state_;
  bool stopped_ = false;
};

}  // namespace tovan::mcp_oauth
