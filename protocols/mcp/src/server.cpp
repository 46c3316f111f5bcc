/*
 * Answers initialize and ping itself and hands other requests to on_request, which here refuses
 * them with method_not_found. Initialize replies with a copy of info_ carrying the agreed
 * revision, and keeps the client's params under mutex_ for client() to copy out. serve ties a
 * handler to a transport through a Peer and starts it before returning.
 */
#include "tovan/mcp/server.hpp"

namespace tovan::mcp {

async::Task<std::expected<Json, ErrorObject>> ServerHandler::handle_request(Request request, RequestContext context) {
  if (request.method == method::initialize) {
    auto params = read_record<InitializeRequestParams>(request.params);
    if (!params) {
      co_return std::unexpected(ErrorObject{error_code::invalid_params, params.error().text(), {}});
    }
    InitializeResult answer = info_;
    answer.protocol_version = negotiate(params->protocol_version);
    {
      // The params are moved out here, so negotiate has to read them first. A repeated initialize
      // replaces what the earlier one stored.
      std::lock_guard lock(mutex_);
      client_ = std::move(*params);
    }
    co_return answer.to_value();
  }
  if (request.method == method::ping) {
    co_return Json::object();
  }
  co_return co_await on_request(std::move(request), std::move(context));
}

async::Task<void> ServerHandler::handle_notification(Notification notification) {
  co_await on_notification(std::move(notification));
}

std::optional<InitializeRequestParams> ServerHandler::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

async::Task<std::expected<Json, ErrorObject>> ServerHandler::on_request(Request request, RequestContext) {
  co_return std::unexpected(ErrorObject{error_code::method_not_found, request.method, {}});
}

async::Task<void> ServerHandler::on_notification(Notification) { co_return; }

// The comparison is between texts, so it relies on revision names that sort by age. A request that
// fails either test is answered with `latest`, not refused.
std::string ServerHandler::negotiate(const std::string& requested) const {
  // The newest revision is never agreed through "initialize": it has no handshake.
  if (is_supported_protocol_version(requested) && requested < protocol_version::input_required) {
    return requested;
  }
  return std::string(protocol_version::latest);
}

std::shared_ptr<Peer> serve(async::Executor executor, std::unique_ptr<Transport> transport,
                            std::shared_ptr<ServerHandler> handler) {
  auto peer = Peer::create(std::move(executor), std::move(transport), std::move(handler),
                           PeerOptions{.progress_tokens = false, .role = "server"});
  peer->start();
  return peer;
}

}  // namespace tovan::mcp
