/*
 * Adapts AutoVisualiserServer to the MCP handler interface by passing each request's method and
 * parameters to its handle(), with an empty object when a request has none.
 */
#include "tovan/autovisualiser/server_handler.hpp"

namespace tovan::autovisualiser {

namespace {

class Handler final : public mcp::ServerHandler {
public:
  // The base class is initialised first, so info() is read before the server is moved from.
  explicit Handler(AutoVisualiserServer server) : ServerHandler(server.info()), server_(std::move(server)) {}

protected:
  async::Task<std::expected<json::Value, mcp::ErrorObject>> on_request(mcp::Request request,
                                                                       mcp::RequestContext) override {
    co_return server_.handle(request.method, request.params ? *request.params : json::Value::object());
  }

private:
  const AutoVisualiserServer server_;
};

}  // namespace

std::shared_ptr<mcp::ServerHandler> make_server_handler(AutoVisualiserServer server) {
  return std::make_shared<Handler>(std::move(server));
}

}  // namespace tovan::autovisualiser
