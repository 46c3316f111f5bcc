#pragma once
// The ACP server over HTTP and WebSocket: `/acp` (POST, GET as an event stream or a
// WebSocket upgrade, DELETE) behind the CORS answers, the secret-key check and the
// WebSocket origin guard; `/health` and `/status` for probes. Every ACP connection gets
// a fresh server agent from the one factory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

namespace boost::asio::ssl {
class context;
}

namespace tovan::acp::server {
class AcpServerFactory;
}

namespace tovan::acp_http {

// A WebSocket message or an `/acp` POST body above this closes only its connection.
inline constexpr std::size_t kMaxAcpMessageBytes = 16 * 1024 * 1024;
// What one ACP connection may have queued. Past the first, a request is answered with an
// error at once and never reaches the agent; the agent's messages that its client has not
// taken, past the second, end the connection.
inline constexpr std::size_t kMaxAcpRequestsInFlight = 128;
inline constexpr std::size_t kMaxUnsentAcpMessages = 16384;
// The client's messages read but not yet taken by the agent; reading waits for room.
inline constexpr std::size_t kMaxUntakenAcpMessages = 64;
// The JSON-RPC error (server range) of a request past `kMaxAcpRequestsInFlight`.
inline constexpr int kTooManyRequestsCode = -32000;

struct RouterConfig {
  std::shared_ptr<const acp::server::AcpServerFactory> factory;
  std::string secret_key;
  bool require_key = false;
  std::vector<std::string> allowed_origins;
  // What one peer may hold: a request's headers must arrive within `header_timeout` of
  // its first byte, a connection waits `idle_timeout` for its next request, and an HTTP
  // ACP connection with no stream open, no request in work and no call for
  // `session_timeout` ends as if its client had said DELETE.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds session_timeout{std::chrono::minutes(10)};
};

// Told once the listener is bound: the URL it serves, "http://127.0.0.1:3284", with the
// port the system chose when 0 was asked for.
using Listening = std::function<void(std::string_view url)>;

// Binds `host:port` (an address literal, or a host name whose addresses are tried in turn;
// parsed before this is called) and serves until an error ends it. With `tls`, every
// connection speaks TLS.
async::Task<Result<void>> serve(std::string address_text, RouterConfig config,
                                std::shared_ptr<boost::asio::ssl::context> tls, Listening listening = {});

// "127.0.0.1:3284", "[::1]:3284", "::1:3284" or "localhost:3284".
struct SocketAddress {
  std::string host;  // without brackets: an address literal or a host name
  std::uint16_t port = 0;
  bool ipv6 = false;
};
[[nodiscard]] Result<SocketAddress> parse_socket_address(std::string_view text);
[[nodiscard]] std::string display(const SocketAddress& address);

}  // namespace tovan::acp_http
