/*
 * Runs a local HTTP endpoint that receives the browser redirect at the end of an OAuth
 * authorization. start() opens the listener and ties it to shared state; a request with a valid
 * query is decoded, rebuilt as a callback URL and sent through a oneshot channel to wait(). The
 * browser gets a success page or a 400 text. The channel carries one result, so the first valid
 * callback wins, and a listener error closes it early. The port and the timeout can come from
 * environment variables, with defaults for unusable values.
 */
#include "tovan/oauth/callback_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "tovan/async/first_of.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/log/log.hpp"
#include "tovan/oauth/callback_listener.hpp"

namespace tovan::oauth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view target = "tovan::oauth";

// Gives -1 for a character that is no hex digit, which form_decode uses to leave a malformed
// escape as it stands.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that are no UTF-8 become U+FFFD, as a form decoder does.
std::string lossy_utf8(const std::string& in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte sets the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= in.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (ok && n > 1) {
      // Overlong forms and surrogates are no UTF-8 either.
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      if ((n == 2 && c < 0xC2) || (n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 >= 0xA0) ||
          (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))) {
        ok = false;
      }
    }
    if (ok) {
      out.append(in, i, n);
      i += n;
    } else {
      // Only one byte is skipped, so decoding resumes at the very next one: \xC0\xAF is overlong
      // and yields two replacement characters.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Escapes are decoded to bytes first and checked as UTF-8 at the end, because one character may
// span several escapes: %C3%A9+x becomes "é x". An incomplete escape such as %4 is kept literally.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return lossy_utf8(out);
}

std::string percent_encode_unreserved(std::string_view s) {
  std::string out;
  // The unsigned type keeps bytes above 0x7F in the range std::isalnum accepts and makes them
  // print as two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string page_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      case '/': out += "&#x2f;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Accepts decimal digits with one optional leading +; empty text, other characters or a value
// above max give nullopt. max must be at least 9, or max - d could wrap around.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot overflow. With max 65535 and v 6553, a digit 5 passes
    // since 65530 / 10 is 6553, but a digit 6 fails since 65529 / 10 is 6552.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Shared by the server object and, through weak handles, the listener's callbacks.
struct OAuthCallbackServer::State {
  std::mutex mutex;
  // Guarded by mutex. Emptied by the first valid callback or by a serve error, whichever comes
  // first.
  std::optional<async::OneshotSender<std::string>> sender;
  std::optional<async::OneshotReceiver<std::string>> receiver;
  std::string page;
  std::shared_ptr<CallbackListener> listener;
};

// Keys are decoded before they are compared, and unknown ones are ignored. code and state are
// required, but may be empty: a bare "code" without = counts as present. A repeated known key is
// an error, so code=a&state=b&code=c fails.
std::expected<CallbackParams, std::string> decode_callback_query(std::string_view query) {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> iss;
  std::size_t pos = 0;
  // pos may equal the size after a trailing &; substr then gives an empty pair, which is skipped.
  // An empty query goes straight to the missing-field check.
  while (pos <= query.size() && !query.empty()) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string key = form_decode(pair.substr(0, eq));
      const std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      std::optional<std::string>* slot = key == "code" ? &code : key == "state" ? &state : key == "iss" ? &iss : nullptr;
      if (slot != nullptr) {
        if (slot->has_value()) return std::unexpected(fmt::format("duplicate field `{}`", key));
        *slot = value;
      }
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  if (!code) return std::unexpected(std::string("missing field `code`"));
  if (!state) return std::unexpected(std::string("missing field `state`"));
  return CallbackParams{std::move(*code), std::move(*state), std::move(iss)};
}

std::string callback_url(const CallbackParams& p) {
  std::string url = "http://callback/oauth_callback?" + http::form_encode({{"code", p.code}, {"state", p.state}});
  if (p.iss) url += "&iss=" + percent_encode_unreserved(*p.iss);
  return url;
}

std::string render_callback_page(std::string_view name) {
  // The name lands in HTML text, so markup characters in it must be escaped first. Literal braces
  // in the template are doubled because fmt reads single ones as placeholders.
  const std::string n = page_escape(name);
  return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>{0} OAuth Success</title>
  <style>
    body {{
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      min-height: 100vh;
      margin: 0;
      background: #f4f6f7;
      color: #3f434b;
      font-family: "Corvel Sans", -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif;
    }}
    .container {{
      text-align: center;
      padding: 2rem;
      background: #ffffff;
      border-radius: 8px;
      max-width: 400px;
      box-shadow: 0px 12px 32px 0px rgba(0, 0, 0, 0.04), 0px 8px 16px 0px rgba(0, 0, 0, 0.02), 0px 2px 4px 0px rgba(0, 0, 0, 0.04), 0px 0px 1px 0px rgba(0, 0, 0, 0.2);
    }}
    h1 {{
      color: #32353b;
      margin-bottom: 1rem;
      font-weight: 500;
    }}
    .client-name {{
      font-weight: 700;
      color: #22252a;
    }}
  </style>
</head>
<body>
  <div class="container">
    <h1>Authorization Success</h1>
    <p>You have successfully authorized <span class="client-name">{0}</span>. You can now close this window and return to tovan.</p>
  </div>
</body>
</html>
)",
                     n);
}

// 0 asks the system for a free port, and it is also the result for bad text: "70000" and " 8080"
// both give 0, as blanks are not trimmed here.
std::uint16_t parse_callback_port(std::optional<std::string_view> text) {
  if (!text) return 0;
  auto v = parse_unsigned(*text, 65535);
  return v ? static_cast<std::uint16_t>(*v) : 0;
}

std::uint16_t oauth_callback_port() {
  auto v = env_text("TOVAN_OAUTH_CALLBACK_PORT");
  return parse_callback_port(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

// Surrounding blanks are dropped, so " 45\n" gives 45. Absent, malformed, overflowing or zero
// values fall back to 300 seconds.
std::uint64_t parse_callback_timeout(std::optional<std::string_view> text) {
  if (!text) return 300;
  std::string_view s = *text;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  auto v = parse_unsigned(s, std::numeric_limits<std::uint64_t>::max());
  if (!v || *v == 0) return 300;
  return *v;
}

std::uint64_t oauth_callback_timeout_secs() {
  auto v = env_text("TOVAN_OAUTH_CALLBACK_TIMEOUT_SECONDS");
  return parse_callback_timeout(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

void show_manual_authorization_prompt(const std::string& name, const std::string& url) {
  const std::string text = fmt::format("[OAuth:{}] If the browser did not open, authorize manually at: {}", name, url);
  log::warn(target, text, {{"message", text}});
  std::cerr << "If the browser did not open, authorize " << name << " at:\n  " << url << "\n";
  std::cerr.flush();
}

namespace {

CallbackPage answer(std::string_view query, OAuthCallbackServer::State& state) {
  auto params = decode_callback_query(query);
  // A bad query leaves the sender in place, so a later valid callback can still complete the flow.
  if (!params) return CallbackPage{400, "text/plain; charset=utf-8", "Failed to deserialize query string: " + params.error(), {}};
  {
    std::lock_guard lock(state.mutex);
    // The sender is taken out under the lock so that two simultaneous requests cannot both send.
    // Later valid callbacks still get the success page, but their parameters go nowhere.
    if (state.sender) {
      auto sender = std::move(*state.sender);
      state.sender.reset();
      (void)std::move(sender).send(callback_url(*params));
    }
  }
  return CallbackPage{200, "text/html; charset=utf-8", state.page, {}};
}

}  // namespace

async::Task<std::expected<std::unique_ptr<OAuthCallbackServer>, std::string>> OAuthCallbackServer::start(
    std::string name, std::uint16_t port) {
  auto [tx, rx] = async::make_oneshot<std::string>();
  auto state = std::make_shared<State>();
  state->sender.emplace(std::move(tx));
  state->receiver.emplace(std::move(rx));
  // Must be set before the listener starts, since answer() reads the page without the lock.
  state->page = render_callback_page(name);
  ListenerOptions options;
  options.port = port;
  options.path = "/oauth_callback";
  options.answer_head = true;
  options.method_not_allowed = true;
  options.not_found_body.clear();
  options.method_not_allowed_body.clear();
  options.allow = "GET,HEAD";
  // The weak handle: the listener's options must not keep the state alive in a cycle.
  std::weak_ptr<State> weak = state;
  options.on_serve_error = [weak](const std::string& error) {
    std::cerr << "Callback server error: " << error << "\n";
    if (auto held = weak.lock()) {
      std::lock_guard lock(held->mutex);
      // Dropping the sender closes the channel, so wait() ends with an error instead of sitting
      // out its timeout.
      held->sender.reset();
    }
  };
  auto starting = CallbackListener::start_raw(std::move(options),
                                              [weak](std::string_view query) {
                                                // The state is held for the whole answer; once the
                                                // server object has released it, requests get a 503.
                                                auto held = weak.lock();
                                                if (!held) return CallbackPage{503, "", "", {}};
                                                return answer(query, *held);
                                              });
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error().message());
  std::unique_ptr<OAuthCallbackServer> server(new OAuthCallbackServer());
  server->name_ = std::move(name);
  // Read back from the listener, because the requested port may have been 0.
  server->port_ = (*started)->port();
  state->listener = std::move(*started);
  server->state_ = state;
  co_return server;
}

OAuthCallbackServer::~OAuthCallbackServer() = default;

// The path must stay the same as options.path in start(), or the redirect would miss the handler.
std::string OAuthCallbackServer::redirect_uri() const {
  return fmt::format("http://127.0.0.1:{}/oauth_callback", port_);
}

// Yields the URL built by callback_url(). The authorization URL is used only in the timeout
// message.
async::Task<std::expected<std::string, std::string>> OAuthCallbackServer::wait(std::uint64_t timeout_secs,
                                                                               std::string authorization_url) {
  // Beyond some centuries a deadline cannot be represented: no practical limit.
  constexpr std::uint64_t far = 100ULL * 365 * 24 * 3600;
  const auto timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_secs, far)));
  auto receive = state_->receiver->receive();
  auto waited = co_await async::with_timeout(std::move(receive), timeout);
  // Two layers: an empty outer result means the time ran out, an empty inner one that the sender
  // was dropped without sending.
  if (!waited) {
    const std::string message = fmt::format(
        "OAuth authorization for {} timed out waiting for the local callback. Start the OAuth flow again and open "
        "this URL manually if the browser does not open: {}",
        name_, authorization_url);
    const std::string line = fmt::format("[OAuth:{}] {}", name_, message);
    log::warn(target, line, {{"message", line}});
    co_return std::unexpected(message);
  }
  if (!*waited) {
    co_return std::unexpected(
        fmt::format("OAuth authorization for {} ended before the callback was received: channel closed", name_));
  }
  co_return std::move(**waited);
}

async::Task<void> OAuthCallbackServer::stop() {
  if (stopped_) co_return;
  // Set before the first suspension, so a second call returns at once, even while the first is
  // still waiting for the listener.
  stopped_ = true;
  // The port is free once the listener's stop returns.
  auto stopping = state_->listener->stop();
  co_await std::move(stopping);
}

}  // namespace tovan::oauth
