#include "tovan/oauth_callback/callback_listener.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "tovan/async/spawn.hpp"
#include "tovan/base/percent_encoding.hpp"
#include "tovan/base/text.hpp"
#include "tovan/async/timer.hpp"

namespace tovan::oauth_callback {

std::expected<std::string, std::string> authorization_code(const Query& query, std::string_view expected_state) {
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = query.find(k);
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  if (auto error = get("error")) return std::unexpected(get("error_description").value_or(*error));
  auto code = get("code");
  if (!code) return std::unexpected(std::string("Missing authorization code"));
  if (auto state = get("state"); !state || *state != expected_state) {
    return std::unexpected(std::string("Invalid state - potential CSRF attack"));
  }
  return std::move(*code);
}
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// '+' is a space and "%XY" a byte; a broken escape gives none, or with `lenient` stays
// as written and the bytes that are no UTF-8 become U+FFFD.
std::optional<std::string> form_decode(std::string_view s, bool lenient) {
  auto out = base::percent_decode(s, {.plus_is_space = true, .keep_broken = lenient});
  if (out && lenient) return base::to_valid_utf8(*out);
  return out;
}

// Calls `pair` with each decoded name and value in order; false from it, or a pair that
// does not decode, ends the walk with false.
template <class Pair>
bool each_pair(std::string_view query, bool lenient, Pair&& pair) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view text = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (text.empty()) continue;
    const auto eq = text.find('=');
    auto name = form_decode(text.substr(0, eq), lenient);
    auto value = form_decode(eq == std::string_view::npos ? std::string_view() : text.substr(eq + 1), lenient);
    if (!name || !value || !pair(std::move(*name), std::move(*value))) return false;
  }
  return true;
}

}  // namespace

std::optional<Query> decode_query(std::string_view query) {
  Query out;
  const bool read = each_pair(query, false, [&](std::string name, std::string value) {
    return out.emplace(std::move(name), std::move(value)).second;
  });
  if (!read) return std::nullopt;
  return out;
}

std::expected<Query, std::string> decode_query_fields(std::string_view query,
                                                      std::initializer_list<std::string_view> fields) {
  Query out;
  std::optional<std::string> repeated;
  each_pair(query, true, [&](std::string name, std::string value) {
    auto [at, added] = out.emplace(std::move(name), std::move(value));
    if (added || std::ranges::find(fields, std::string_view(at->first)) == fields.end()) return true;
    repeated = at->first;
    return false;
  });
  if (repeated) return std::unexpected("duplicate field `" + *repeated + "`");
  return out;
}

CallbackPage refused_query_page(std::string_view why) {
  return CallbackPage{400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + std::string(why), {}};
}

std::string html_escape(std::string_view text, Slash slash) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      case '/': out += slash == Slash::Escaped ? "&#x2f;" : "/"; break;
      default: out += c;
    }
  }
  return out;
}

struct CallbackListener::Impl {
  ListenerOptions options;
  RawCallbackHandler handler;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::optional<async::TaskHandle> server;
};

namespace {

bhttp::response<bhttp::string_body> answer(const CallbackListener::Impl& impl,
                                           const bhttp::request<bhttp::string_body>& req, std::function<void()>& after) {
  bhttp::response<bhttp::string_body> res;
  res.version(req.version());
  res.keep_alive(false);
  const std::string target_text(req.target());
  const auto q = target_text.find('?');
  const std::string_view path = std::string_view(target_text).substr(0, q);
  const bool head = req.method() == bhttp::verb::head && impl.options.answer_head;
  if (path != impl.options.path) {
    res.result(bhttp::status::not_found);
    res.body() = impl.options.not_found_body;
  } else if (req.method() != bhttp::verb::get && !head) {
    res.result(impl.options.method_not_allowed ? bhttp::status::method_not_allowed : bhttp::status::not_found);
    res.body() = impl.options.method_not_allowed ? impl.options.method_not_allowed_body : impl.options.not_found_body;
    if (impl.options.method_not_allowed && !impl.options.allow.empty()) res.set(bhttp::field::allow, impl.options.allow);
  } else if (impl.handler) {
    auto page = impl.handler(q == std::string::npos ? std::string_view() : std::string_view(target_text).substr(q + 1));
    res.result(static_cast<unsigned>(page.status));
    if (!page.content_type.empty()) res.set(bhttp::field::content_type, page.content_type);
    res.body() = std::move(page.body);
    after = std::move(page.after);
  } else {
    res.result(bhttp::status::service_unavailable);
  }
  res.prepare_payload();
  if (head) res.body().clear();
  return res;
}

Task<void> serve_connection(tcp::socket socket, std::shared_ptr<CallbackListener::Impl> impl) {
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> req;
  auto [rec, rn] = co_await bhttp::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return;
  std::function<void()> after;
  auto res = answer(*impl, req, after);
  auto [wec, wn] = co_await bhttp::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
  (void)wec;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  if (after) after();
}

// Serves until cancelled; a failure ends it silently, and with it the handler's slot.
Task<void> serve(std::shared_ptr<CallbackListener::Impl> impl) {
  struct Closer {
    std::shared_ptr<tcp::acceptor> acceptor;
    ~Closer() {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    }
  } closer{impl->acceptor};
  auto acceptor = impl->acceptor;
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec != asio::error::operation_aborted && impl->options.on_serve_error) impl->options.on_serve_error(ec.message());
      break;
    }
    co_await serve_connection(std::move(socket), impl);
  }
  impl->handler = nullptr;
}

}  // namespace

Task<std::expected<std::shared_ptr<CallbackListener>, std::error_code>> CallbackListener::start(
    ListenerOptions options, CallbackHandler handler) {
  std::string refused = options.bad_query_body;
  RawCallbackHandler raw = [handler = std::move(handler), refused = std::move(refused)](std::string_view text) {
    auto query = decode_query(text);
    if (!query) return CallbackPage{400, "text/plain; charset=utf-8", refused, {}};
    return handler(*query);
  };
  auto started = start_raw(std::move(options), std::move(raw));
  co_return co_await std::move(started);
}

Task<std::expected<std::shared_ptr<CallbackListener>, std::error_code>> CallbackListener::start_raw(
    ListenerOptions options, RawCallbackHandler handler) {
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->handler = std::move(handler);
  impl->acceptor = std::make_shared<tcp::acceptor>(ex);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
  impl->acceptor->open(endpoint.protocol(), ec);
  // Connections of an earlier sign-in may linger in TIME_WAIT; a live listener still refuses.
  if (!ec) impl->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor->bind(endpoint, ec);
  if (!ec) impl->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = impl->acceptor->local_endpoint(ec);
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::system_category()));
  impl->port = bound.port();
  impl->server = async::spawn(ex, serve(impl), "oauth-callback-listener");
  co_return std::make_shared<CallbackListener>(std::move(impl));
}

CallbackListener::~CallbackListener() {
  if (impl_->server) impl_->server->cancel();
}

std::uint16_t CallbackListener::port() const { return impl_->port; }

Task<void> CallbackListener::stop() {
  if (impl_->server) impl_->server->cancel();
  // The acceptor closes with the serving task; wait for it so the port is free on return.
  for (int i = 0; i < 400 && impl_->server && !impl_->server->finished(); ++i) {
    co_await async::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tovan::oauth_callback
