/*
 * Runs the small HTTP server that hands stored pages to the sandbox frame. start_guest_server()
 * binds and listens before it returns, then leaves accept_guests() running; that loop spawns one
 * serve_guest() per connection, on a strand of its own. Each connection answers requests in turn
 * until a read or write fails or keep-alive ends. All connections share the one page store, which
 * does its own locking.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <tovan/async/strand.hpp>
#include <tovan/log/log.hpp>

#include "proxy_response.hpp"
#include "response_framing.hpp"
#include "tovan/acp_http/app_proxy.hpp"
#include "tovan/acp_http/log_target.hpp"

namespace tovan::acp_http::mcp_app_proxy {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The store is taken by value so that the coroutine's frame keeps it alive.
async::Task<void> serve_guest(std::shared_ptr<GuestContentStore> store, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Outlives the loop because a read may already take in bytes of the next request, which a new
  // buffer would lose.
  beast::flat_buffer buffer;
  while (true) {
    // New on each pass, so no field or body is left over from the last request.
    bhttp::request<bhttp::string_body> req;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, req, kTuple);
    if (ec) break;
    const std::string_view target(req.target().data(), req.target().size());
    // "/mcp-app-guest?nonce=a" gives "/mcp-app-guest"; with no "?" the find gives npos and the
    // whole target is kept.
    const auto path = target.substr(0, target.find('?'));
    bhttp::response<bhttp::string_body> res{bhttp::status::not_found, req.version()};
    if (path == "/mcp-app-guest") {
      if (req.method() == bhttp::verb::get || req.method() == bhttp::verb::head) {
        res = to_response(serve_guest_content(*store, target), req.version());
      } else {
        res = bhttp::response<bhttp::string_body>{bhttp::status::method_not_allowed, req.version()};
        res.set(bhttp::field::allow, "GET,HEAD");
      }
    }
    frame_response(res, req);
    auto [write_ec, written] = co_await bhttp::async_write(stream, res, kTuple);
    if (write_ec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

async::Task<void> accept_guests(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<GuestContentStore> store) {
  while (true) {
    auto [ec, socket] = co_await acceptor->async_accept(async::fresh_strand(acceptor->get_executor()), kTuple);
    if (ec == asio::error::operation_aborted) {
      log::error(kMcpAppProxyLogTarget, "MCP app guest server stopped", {{"error", ec.message()}});
      co_return;
    }
    if (ec) continue;
    async::spawn(async::fresh_strand(acceptor->get_executor()), serve_guest(store, std::move(socket)), "mcp app guest request");
  }
}

}  // namespace

Result<std::string> start_guest_server(const async::Executor& executor, std::shared_ptr<GuestContentStore> store) {
  auto acceptor = std::make_shared<tcp::acceptor>(executor);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` still holds the first failure when it
  // is reported.
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(128, ec);
  if (ec) return fail("failed to bind MCP app guest server: " + ec.message());
  // `endpoint` still says port 0; only the bound socket knows the real one.
  const auto bound = acceptor->local_endpoint(ec);
  if (ec) return fail("failed to read MCP app guest server address: " + ec.message());
  // The socket already listens, so a client that connects before this loop first runs waits in the
  // backlog.
  async::spawn(executor, accept_guests(acceptor, std::move(store)), "mcp app guest server");
  return fmt::format("http://127.0.0.1:{}", bound.port());
}

}  // namespace tovan::acp_http::mcp_app_proxy
