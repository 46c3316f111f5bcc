/*
 * Opens a client session: chooses a protocol version to offer, sends initialize, judges the
 * version in the answer and then sends the initialized notification. The policy built by
 * for_version settles both the offer and how strictly the answer is judged. Once the peer exists,
 * each failure handled here cancels it and waits for it to stop before the error is returned.
 */
#include "tovan/mcp_protocol/client.hpp"

#include <tovan/log/log.hpp>

namespace tovan::mcp {

VersionPolicy VersionPolicy::for_version(const std::optional<std::string>& forced) {
  VersionPolicy p;
  if (!forced) {
    p.mode = Mode::negotiate;
    p.preferred = {std::string(protocol_version::input_required), std::string(protocol_version::latest)};
    p.legacy_fallback = std::string(protocol_version::latest);
  } else if (*forced >= protocol_version::input_required) {
    // The comparison is textual, so it orders versions only while they share one fixed-width form.
    // A forced version equal to input_required already counts as exact.
    p.mode = Mode::exact;
    p.version = *forced;
  } else {
    p.mode = Mode::legacy;
    p.version = *forced;
  }
  return p;
}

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
    // Offered without a support check; start_client then tests only the version the server answers
    // with.
    return version;
  }
  return std::nullopt;
}

async::Task<ServiceResult<ClientSession>> start_client(async::Executor executor, std::unique_ptr<Transport> transport,
                                                       std::shared_ptr<ClientHandler> handler, VersionPolicy policy,
                                                       std::optional<std::chrono::nanoseconds> timeout) {
  auto offered = policy.offered();
  auto params = handler->get_info();
  auto peer = Peer::create(executor, std::move(transport), handler, PeerOptions{.progress_tokens = true});
  auto fail = [&](ServiceError e) -> async::Task<ServiceResult<ClientSession>> {
    peer->cancel();
    co_await peer->wait_stopped();
    co_return std::unexpected(std::move(e));
  };
  // Only an exact version that is not supported leaves no offer. fail waits for the peer to stop,
  // so the peer is started on this path too.
  if (!offered) {
    peer->start();
    co_return co_await fail(ServiceError::handshake("protocol version " + policy.version + " is not supported"));
  }
  params.protocol_version = *offered;
  peer->start();
  std::optional<Value> request = params.to_value();
  auto answer = co_await peer->request(std::string(method::initialize), std::move(request), timeout);
  if (!answer) {
    co_return co_await fail(std::move(answer.error()));
  }
  auto result = read_record<InitializeResult>(*answer);
  if (!result) {
    co_return co_await fail(ServiceError::handshake("invalid initialize result: " + result.error().text()));
  }
  // Exact mode needs the offered version echoed back. The other modes let the server answer with a
  // different one, as long as it is supported.
  const bool acceptable = policy.mode == VersionPolicy::Mode::exact
                              ? result->protocol_version == *offered
                              : is_supported_protocol_version(result->protocol_version);
  if (!acceptable) {
    co_return co_await fail(
        ServiceError::handshake("unsupported protocol version from the server: " + result->protocol_version));
  }
  // Set before the notification, so the peer already knows the agreed version when it sends it.
  peer->set_protocol_version(result->protocol_version);
  if (auto sent = co_await peer->notify(std::string(method::initialized)); !sent) {
    co_return co_await fail(std::move(sent.error()));
  }
  log::debug("tovan::mcp_protocol::client", "initialized",
             {{"server", result->server_info.name}, {"protocol_version", result->protocol_version}});
  co_return ClientSession{std::move(peer), std::move(*result)};
}

}  // namespace tovan::mcp
