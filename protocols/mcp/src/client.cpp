/*
 * Opens an MCP client session in one of two ways: discovery, which asks the server what it speaks,
 * or the older initialize handshake. VersionPolicy gives the revision to offer, and that revision
 * picks the way: from input_required on it is discovery, with metadata naming the revision in the
 * requests; below it, initialize and then the initialized notification. A negotiating client can
 * drop from the first way to the second on the same peer. A failed opening stops the peer before
 * its error is returned.
 */
#include "tovan/mcp/client.hpp"

#include <tovan/log/log.hpp>
#include <tovan/mcp/log_target.hpp>

namespace tovan::mcp {

// Revisions are compared as text, which works because MCP revisions are dates written year first.
// Without a forced version the policy negotiates; a forced one becomes exact from input_required
// on and legacy below it.
VersionPolicy VersionPolicy::for_version(const std::optional<std::string>& forced) {
  VersionPolicy p;
  if (!forced) {
    p.mode = Mode::negotiate;
    p.preferred = {std::string(protocol_version::input_required), std::string(protocol_version::latest)};
    p.legacy_fallback = std::string(protocol_version::latest);
  } else if (*forced >= protocol_version::input_required) {
    p.mode = Mode::exact;
    p.version = *forced;
  } else {
    p.mode = Mode::legacy;
    p.version = *forced;
  }
  return p;
}

// Negotiation offers the first preferred revision that is supported here, else the fallback. Exact
// gives nothing for an unsupported version, which start_client reports as a handshake error.
// Legacy passes its version on unchecked and leaves the judgement to the server's answer.
std::optional<std::string> VersionPolicy::offered() const {
  switch (mode) {
  case Mode::negotiate:
    for (const auto& v : preferred) {
      if (is_supported_protocol_version(v)) {
        return v;
      }
    }
    return legacy_fallback;
  case Mode::exact:
    if (is_supported_protocol_version(version)) {
      return version;
    }
    return std::nullopt;
  case Mode::legacy:
    return version;
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view version_key = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view capabilities_key = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view client_info_key = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view server_info_key = "io.modelcontextprotocol/serverInfo";

// Serves twice with the same revision: inside the discovery request itself and, once that
// succeeded, as the metadata the peer is given for later requests.
Json request_meta_for(const InitializeRequestParams& params, const std::string& version) {
  Json meta = Json::object();
  meta[std::string(version_key)] = version;
  meta[std::string(capabilities_key)] = params.capabilities;
  meta[std::string(client_info_key)] = params.client_info.to_value();
  return meta;
}

}  // namespace

// Gives nothing when the answer is no discovery or does not list the version. Beyond that it is
// lenient: capabilities, instructions or server info of the wrong shape are passed over and keep
// their defaults.
std::optional<InitializeResult> read_discovery(const Json& answer, const std::string& version) {
  if (!answer.is_object()) {
    return std::nullopt;
  }
  auto versions = answer.find("supportedVersions");
  if (versions == answer.end() || !versions->is_array()) {
    return std::nullopt;
  }
  bool listed = false;
  for (const auto& v : *versions) {
    // The type test comes first because reading a non-string entry as a string would throw; such
    // entries simply do not match.
    listed = listed || (v.is_string() && v.get<std::string>() == version);
  }
  if (!listed) {
    return std::nullopt;
  }
  InitializeResult out;
  out.protocol_version = version;
  if (auto caps = answer.find("capabilities"); caps != answer.end() && caps->is_object()) {
    out.capabilities = *caps;
  }
  if (auto text = answer.find("instructions"); text != answer.end() && text->is_string()) {
    out.instructions = text->get<std::string>();
  }
  if (auto meta = answer.find("_meta"); meta != answer.end() && meta->is_object()) {
    if (auto info = meta->find(std::string(server_info_key)); info != meta->end()) {
      if (auto decoded = read_record<Implementation>(*info)) {
        out.server_info = std::move(*decoded);
      }
    }
  }
  return out;
}

async::Task<ServiceResult<ClientSession>> start_client(async::Executor executor, std::unique_ptr<Transport> transport,
                                                       std::shared_ptr<ClientHandler> handler, VersionPolicy policy,
                                                       std::optional<std::chrono::nanoseconds> timeout) {
  auto offered = policy.offered();
  auto params = handler->get_info();
  auto peer = Peer::create(executor, std::move(transport), handler, PeerOptions{.progress_tokens = true});
  // Cancels the peer and waits until it stopped, so the caller gets the error with no peer task
  // still running. The captures are references, which holds because each use awaits the result at
  // once, while this frame is alive.
  auto fail = [&](ServiceError e) -> async::Task<ServiceResult<ClientSession>> {
    peer->cancel();
    co_await peer->wait_stopped();
    co_return std::unexpected(std::move(e));
  };
  if (!offered) {
    peer->start();
    co_return co_await fail(ServiceError::handshake("protocol version " + policy.version + " is not supported"));
  }
  peer->start();
  if (*offered >= protocol_version::input_required) {
    // No handshake: the server is asked what it speaks, and every request names the
    // revision itself.
    std::optional<Json> discover = Json{{"_meta", request_meta_for(params, *offered)}};
    auto answer = co_await peer->request(std::string(method::server_discover), std::move(discover), timeout);
    std::optional<InitializeResult> found;
    if (answer) {
      found = read_discovery(*answer, *offered);
    }
    if (found) {
      // Set after the server confirmed the revision; the discovery request had to bring its own
      // metadata.
      peer->set_protocol_version(*offered);
      peer->set_request_meta(request_meta_for(params, *offered));
      log::debug(kClientLogTarget, "discovered",
                 {{"server", found->server_info.name}, {"protocol_version", *offered}});
      co_return ClientSession{std::move(peer), std::move(*found)};
    }
    // A server of an older revision refuses the discovery (an error answer, or over HTTP
    // a refused request); an unpinned client then opens the older way once, on the same
    // connection.
    const bool answered = answer || answer.error().kind() == ServiceError::Kind::mcp ||
                          answer.error().kind() == ServiceError::Kind::transport_send;
    // The older way needs a negotiating policy, a fallback revision and a server that reacted at
    // all. An error of another kind is returned as it is, and an answer that does not list the
    // revision becomes a handshake error.
    if (policy.mode != VersionPolicy::Mode::negotiate || !policy.legacy_fallback || !answered) {
      if (!answer) {
        co_return co_await fail(std::move(answer.error()));
      }
      co_return co_await fail(ServiceError::handshake("the server does not support protocol version " + *offered));
    }
    offered = policy.legacy_fallback;
  }
  params.protocol_version = *offered;
  std::optional<Json> request = params.to_value();
  auto answer = co_await peer->request(std::string(method::initialize), std::move(request), timeout);
  if (!answer) {
    co_return co_await fail(std::move(answer.error()));
  }
  auto result = read_record<InitializeResult>(*answer);
  if (!result) {
    co_return co_await fail(ServiceError::handshake("invalid initialize result: " + result.error().text()));
  }
  // The server may name another revision than the one offered. An exact policy accepts its own
  // alone; the others accept a supported revision older than input_required, since newer ones are
  // opened by discovery.
  const bool acceptable = policy.mode == VersionPolicy::Mode::exact
                              ? result->protocol_version == *offered
                              : is_supported_protocol_version(result->protocol_version) &&
                                    result->protocol_version < protocol_version::input_required;
  if (!acceptable) {
    co_return co_await fail(
        ServiceError::handshake("unsupported protocol version from the server: " + result->protocol_version));
  }
  // The server's choice counts, not the offer, and it is set before the notification so that this
  // message already goes out under it.
  peer->set_protocol_version(result->protocol_version);
  if (auto sent = co_await peer->notify(std::string(method::initialized)); !sent) {
    co_return co_await fail(std::move(sent.error()));
  }
  log::debug(kClientLogTarget, "initialized",
             {{"server", result->server_info.name}, {"protocol_version", result->protocol_version}});
  co_return ClientSession{std::move(peer), std::move(*result)};
}

}  // namespace tovan::mcp
