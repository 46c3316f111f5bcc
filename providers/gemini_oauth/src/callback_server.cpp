#include "tovan/gemini_oauth/callback_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace tovan::gemini_oauth {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using provider::Task;

constexpr std::string_view kStyle =
    "body{font-family:system-ui,-apple-system,sans-serif;display:flex;justify-content:center;align-items:center;"
    "height:100vh;margin:0;background:#131010;color:#f1ecec}.container{text-align:center;padding:2rem}"
    "p{color:#b7b1b1}h1{margin-bottom:1rem}";

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string success_page() {
  std::string page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tovan - Google Authorization Successful</title>"
      "<style>{}h1{{color:#f1ecec}}</style></head><body><div class=\"container\"><h1>Authorization Successful</h1>"
      "<p>You can close this window and return to tovan.</p></div><script>const AUTO_CLOSE_TIMEOUT_MS = "
      "__AUTO_CLOSE_TIMEOUT_MS__;setTimeout(() => window.close(), AUTO_CLOSE_TIMEOUT_MS);</script></body></html>",
      kStyle);
  for (auto at = page.find("__AUTO_CLOSE_TIMEOUT_MS__"); at != std::string::npos;
       at = page.find("__AUTO_CLOSE_TIMEOUT_MS__")) {
    page.replace(at, 25, "2000");
  }
  return page;
}

std::string failure_page(std::string_view message) {
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tovan - Google Authorization Failed</title>"
      "<style>{}h1{{color:#fc533a}}.error{{color:#ff917b;font-family:monospace;margin-top:1rem;padding:1rem;"
      "background:#3c140d;border-radius:0.5rem}}</style></head><body><div class=\"container\"><h1>Authorization "
      "Failed</h1><p>An error occurred during authorization.</p><div class=\"error\">{}</div></div></body></html>",
      kStyle, html_escape(message));
}

Task<void> serve_connection(tcp::socket socket, std::shared_ptr<CallbackState> state) {
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> req;
  auto [rec, rn] = co_await bhttp::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return;
  bhttp::response<bhttp::string_body> res;
  res.version(req.version());
  res.keep_alive(false);
  std::optional<CallbackOutcome> outcome;
  const std::string target_text(req.target());
  auto target = boost::urls::parse_origin_form(target_text);
  if (!target || target->path() != "/auth/callback") {
    res.result(bhttp::status::not_found);
  } else if (req.method() != bhttp::verb::get) {
    res.result(bhttp::status::method_not_allowed);
  } else {
    std::map<std::string, std::string> query;
    std::optional<std::string> repeated;
    for (auto p : target->params()) {
      const bool known = p.key == "code" || p.key == "state" || p.key == "error" || p.key == "error_description";
      if (known && query.contains(p.key)) repeated = p.key;
      query.emplace(p.key, p.has_value ? p.value : std::string());
    }
    if (repeated) {
      // A repeated key is not a callback the sign-in can trust; it keeps waiting.
      res.result(bhttp::status::bad_request);
      res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      res.body() = "Failed to deserialize query string: duplicate field `" + *repeated + "`";
    } else {
      outcome = decide_callback(query, state->expected_state);
      auto page = page_for(*outcome);
      res.result(static_cast<unsigned>(page.status));
      res.set(bhttp::field::content_type, "text/html; charset=utf-8");
      res.body() = std::move(page.body);
    }
  }
  res.prepare_payload();
  co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  // Only now: the sign-in stops this server as soon as it hears, and the browser must
  // have its page by then.
  if (outcome) deliver(*state, std::move(*outcome));
}

Task<void> serve(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<CallbackState> state) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await serve_connection(std::move(socket), state);
  }
}

}  // namespace

CallbackOutcome decide_callback(const std::map<std::string, std::string>& query, std::string_view expected_state) {
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = query.find(k);
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  if (auto error = get("error")) return std::unexpected(get("error_description").value_or(*error));
  auto code = get("code");
  if (!code) return std::unexpected(std::string("Missing authorization code"));
  if (auto s = get("state"); !s || *s != expected_state) {
    return std::unexpected(std::string("Invalid state - potential CSRF attack"));
  }
  return *code;
}

CallbackPage page_for(const CallbackOutcome& outcome) {
  return CallbackPage{200, outcome ? success_page() : failure_page(outcome.error())};
}

void deliver(CallbackState& state, CallbackOutcome outcome) {
  std::lock_guard lock(state.mutex);
  if (!state.sender) return;
  auto sender = std::move(*state.sender);
  state.sender.reset();
  (void)std::move(sender).send(std::move(outcome));
}

Task<Result<RunningServer>> start_callback_server(std::shared_ptr<CallbackState> state) {
  auto ex = co_await asio::this_coro::executor;
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fail("OAuth callback server failed to bind: " + ec.message());
  const auto local = acceptor->local_endpoint(ec);
  if (ec) co_return fail(ec.message());
  RunningServer running;
  running.port = local.port();
  running.task = async::spawn(ex, serve(acceptor, std::move(state)), "gemini-oauth-callback");
  co_return running;
}

}  // namespace tovan::gemini_oauth
