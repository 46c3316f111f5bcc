#pragma once
// The server side of a session: answers "initialize" (echoing the client's revision when
// this library speaks it, else offering the latest) and "ping", and hands every other
// request and notification to the concrete server.

#include <memory>
#include <mutex>
#include <optional>

#include <tovan/mcp/peer.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::mcp {

class ServerHandler : public PeerHandler {
public:
  explicit ServerHandler(InitializeResult info) : info_(std::move(info)) {}

  async::Task<std::expected<Json, ErrorObject>> handle_request(Request request, RequestContext context) final;
  async::Task<void> handle_notification(Notification notification) final;

  // The client's initialize parameters, once it sent them.
  [[nodiscard]] std::optional<InitializeRequestParams> client() const;

protected:
  // Requests other than initialize and ping; the default answers -32601.
  virtual async::Task<std::expected<Json, ErrorObject>> on_request(Request request, RequestContext context);
  virtual async::Task<void> on_notification(Notification notification);
  // The revision answered to a client that asks for `requested`.
  virtual std::string negotiate(const std::string& requested) const;

private:
  InitializeResult info_;
  mutable std::mutex mutex_;
  std::optional<InitializeRequestParams> client_;
};

// Starts a server peer over `transport` with `handler`.
std::shared_ptr<Peer> serve(async::Executor executor, std::unique_ptr<Transport> transport,
                            std::shared_ptr<ServerHandler> handler);

}  // namespace tovan::mcp
