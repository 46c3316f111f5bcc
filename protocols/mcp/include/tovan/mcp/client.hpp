#pragma once
// Starting the client side of a session: the initialize handshake with its protocol
// version policy, then the running peer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/mcp/peer.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::mcp {

// How the protocol version is chosen.
struct VersionPolicy {
  enum class Mode {
    negotiate,  // offer the first preferred revision this library speaks, else the fallback
    exact,      // only `version`
    legacy,     // the initialize handshake announcing `version`
  };
  Mode mode = Mode::negotiate;
  std::vector<std::string> preferred;
  std::optional<std::string> legacy_fallback;
  std::string version;

  // The policy for a forced version: none negotiates, from the input-required revision on
  // the version is exact, older ones use the initialize handshake.
  static VersionPolicy for_version(const std::optional<std::string>& forced);
  // The revision the handshake offers; none when the policy asks for one this library
  // cannot speak.
  [[nodiscard]] std::optional<std::string> offered() const;
};

class ClientHandler : public PeerHandler {
public:
  // The client's identity, capabilities and the version it announces.
  virtual InitializeRequestParams get_info() = 0;
};

struct ClientSession {
  std::shared_ptr<Peer> peer;
  InitializeResult server;
};

// A "server/discover" answer read as the record "initialize" would have given, when it
// lists `version`; the server's identity comes from its "_meta".
[[nodiscard]] std::optional<InitializeResult> read_discovery(const Json& answer, const std::string& version);

// Runs the handshake over `transport`: "initialize", a check of the answered version,
// then "notifications/initialized". The peer is running when this returns; a failed
// handshake stops it and closes the transport. `timeout` bounds the handshake when set.
async::Task<ServiceResult<ClientSession>> start_client(async::Executor executor, std::unique_ptr<Transport> transport,
                                                       std::shared_ptr<ClientHandler> handler, VersionPolicy policy,
                                                       std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

}  // namespace tovan::mcp
