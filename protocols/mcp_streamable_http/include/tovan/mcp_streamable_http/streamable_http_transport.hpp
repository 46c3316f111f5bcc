#pragma once
// The client side of MCP over streamable HTTP. Every message is POSTed to the server's
// endpoint; the answer is 202 (nothing to read), one JSON message, or an SSE stream of
// messages read in the background. Once initialised, the client also listens on the
// server's own stream (a GET) for requests outside any call; a stream that ends before it
// has given what it owes is resumed with Last-Event-ID after the server's retry delay.
// The session id the server hands out goes with every later request, and closing ends
// the session with a DELETE.
//
// Refusals keep what a sign-in needs: HTTP 401 is "Auth required" and 403 with an
// insufficient_scope challenge "Insufficient scope", both with the WWW-Authenticate
// value; any other failing status is "unexpected server response: HTTP <status> ...".
//
// What the server sends waits for receive() in an inbox of `inbox_capacity` messages;
// a full inbox holds the event streams back (their transfers pause, so the server waits
// too) and a JSON answer's send waits for room: a server that floods costs no memory
// past the bound, and nothing it sent is lost.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/channel.hpp>
#include <tovan/http/http_client.hpp>
#include <tovan/mcp/transport.hpp>

namespace tovan::mcp_streamable_http {

// Gives the Authorization header value for a request (an OAuth bearer token), or none.
using AuthorizationSource = std::function<async::Task<std::optional<std::string>>()>;

struct StreamableHttpOptions {
  std::string uri;
  http::HttpClientPtr client;
  AuthorizationSource authorization;
};

inline constexpr std::size_t inbox_capacity = 256;

class StreamableHttpTransport final : public mcp::Transport {
public:
  StreamableHttpTransport(async::Executor executor, StreamableHttpOptions options);
  ~StreamableHttpTransport() override;

  async::Task<std::expected<void, mcp::TransportError>> send(mcp::Message message) override;
  async::Task<std::optional<mcp::Message>> receive() override;
  async::Task<std::expected<void, mcp::TransportError>> close() override;
  [[nodiscard]] std::string_view name() const override { return "streamable HTTP"; }
  void set_protocol_version(std::string_view version) override;

  [[nodiscard]] std::optional<std::string> session_id() const;
  // Messages read from the server that receive() has not taken yet.
  [[nodiscard]] std::size_t waiting() const;

  // What a refused request carries.
  static constexpr std::string_view auth_required = "Auth required";
  static constexpr std::string_view insufficient_scope = "Insufficient scope";

  struct State;

private:
  // Opens the server's own event stream (a GET), once the session is initialised.
  void listen_for_server_messages();
  async::Executor executor_;
  StreamableHttpOptions options_;
  std::shared_ptr<State> state_;
};

}  // namespace tovan::mcp_streamable_http
