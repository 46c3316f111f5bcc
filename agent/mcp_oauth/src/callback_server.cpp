/*
 * Receives one OAuth redirect on a local HTTP listener and hands it to a waiting coroutine as a
 * URL string. Starting the server creates a one-shot channel: its sending side goes into the
 * request handler, its receiving side into the server's shared state. A request with usable fields
 * is answered with a success page and then delivered through the channel, which ends the wait, as
 * do a timeout and a closed channel. Callers start, publish the redirect address, wait once and
 * then stop, since waiting does not shut the listener. The port and the timeout come from
 * environment text that falls back to defaults when it does not parse.
 */
#include "tovan/mcp_oauth/callback_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>

#include <fmt/format.h>

#include "tovan/async/first_of.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/log/log.hpp"
#include "tovan/mcp_oauth/log_target.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"

namespace tovan::mcp_oauth {

namespace {

// A variable that is set but empty comes back as an empty string, not as nullopt; the parsers
// below then fall back to their defaults.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Takes decimal digits after at most one plus sign: "+8080" gives 8080, while "", "+", "-1" and
// "80 " give nullopt. The caller passes a max of at least 9, or the subtraction in the range check
// would wrap.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so v never exceeds max or wraps. With max 65535 and v 6553, a
    // next digit 5 passes because (65535 - 5) / 10 is 6553, but a 6 gives 6552 and is refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Holds the receiving side and the listener. The sending side is left out on purpose of lifetime:
// it belongs to the listener's handler alone once start has finished.
struct OAuthCallbackServer::State {
  std::optional<async::OneshotReceiver<std::string>> receiver;
  std::shared_ptr<oauth_callback::CallbackListener> listener;
};

// Requires `code` and `state`; `iss` is optional and stays nullopt when absent. If both required
// fields are missing, the error names `code`, which is looked up first.
std::expected<CallbackParams, std::string> decode_callback_query(std::string_view query) {
  TOVAN_TRY(auto fields, oauth_callback::decode_query_fields(query, {"code", "state", "iss"}));
  // Moves the value out of the map, so each name can be taken only once.
  auto take = [&](const char* name) -> std::optional<std::string> {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::move(it->second);
  };
  auto code = take("code");
  if (!code) return std::unexpected(std::string("missing field `code`"));
  auto state = take("state");
  if (!state) return std::unexpected(std::string("missing field `state`"));
  return CallbackParams{std::move(*code), std::move(*state), take("iss")};
}

std::string callback_url(const CallbackParams& p) {
  std::string url = "http://callback/oauth_callback?" + http::form_encode({{"code", p.code}, {"state", p.state}});
  if (p.iss) url += "&iss=" + http::percent_encode(*p.iss);
  return url;
}

// The name is escaped first because it goes into the markup twice, at both {0} marks. Braces in
// the style rules are doubled because fmt would read single ones as placeholders; new rules need
// the same.
std::string render_callback_page(std::string_view name) {
  const std::string n = oauth_callback::html_escape(name);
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

// Zero means that no fixed port is wanted. Missing text, "abc" and "70000" all give 0, and so does
// " 8080", since blanks are not trimmed here.
std::uint16_t parse_callback_port(std::optional<std::string_view> text) {
  if (!text) return 0;
  auto v = parse_unsigned(*text, 65535);
  return v ? static_cast<std::uint16_t>(*v) : 0;
}

std::uint16_t oauth_callback_port() {
  auto v = env_text("TOVAN_OAUTH_CALLBACK_PORT");
  return parse_callback_port(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

// Gives seconds, with 300 as the fallback. Surrounding blanks are dropped, so " 60 " gives 60,
// while "0", "1m" and a number too large for 64 bits give 300. Zero is never returned, so a wait
// cannot expire at once through this setting.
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

// Reports the address twice: as one log line and on stderr, where the URL stands on its own line
// for copying.
void show_manual_authorization_prompt(const std::string& name, const std::string& url) {
  const std::string text = fmt::format("[OAuth:{}] If the browser did not open, authorize manually at: {}", name, url);
  log::warn(kLogTarget, text, {{"message", text}});
  // The name may come from a folder's configuration: its controls are shown, not obeyed.
  std::cerr << "If the browser did not open, authorize " << base::visible_controls(name) << " at:\n  "
            << base::visible_controls(url) << "\n";
  std::cerr.flush();
}

namespace {

// Every browser gets the page; only the first valid redirect reaches the flow, once its
// page is written, so the flow stopping the listener cannot cut the page off.
oauth_callback::CallbackPage answer(std::string_view query,
                                    const std::shared_ptr<oauth_callback::CodeSlot<std::string>>& slot,
                                    const std::string& page) {
  auto params = decode_callback_query(query);
  // A refused query does not touch the slot, so a later good redirect can still complete the flow.
  if (!params) return oauth_callback::refused_query_page(params.error());
  return oauth_callback::page_then_deliver(200, page, slot, callback_url(*params));
}

}  // namespace

// Opens the listener and returns a server ready for wait, or the listener's error text if it could
// not start.
async::Task<std::expected<std::unique_ptr<OAuthCallbackServer>, std::string>> OAuthCallbackServer::start(
    std::string name, std::uint16_t port) {
  auto made = oauth_callback::make_code_slot<std::string>();
  auto slot = std::move(made.first);
  auto state = std::make_shared<State>();
  state->receiver.emplace(std::move(made.second));
  oauth_callback::ListenerOptions options;
  options.port = port;
  options.path = "/oauth_callback";
  options.answer_head = true;
  options.method_not_allowed = true;
  options.not_found_body.clear();
  options.method_not_allowed_body.clear();
  // Names the methods accepted here for the 405 reply, so it has to agree with answer_head above.
  options.allow = "GET,HEAD";
  // Serving that fails lets go of the handler and with it the slot: the wait hears the
  // channel closed.
  options.on_serve_error = [](const std::string& error) { std::cerr << "Callback server error: " << error << "\n"; };
  // The page is rendered before name is moved into the server below. After this coroutine ends,
  // the handler holds the remaining reference to the slot; storing another one in State would keep
  // the channel open after serving fails, and wait would then run to its timeout.
  auto starting = oauth_callback::CallbackListener::start_raw(
      std::move(options), [slot, page = render_callback_page(name)](std::string_view query) {
        return answer(query, slot, page);
      });
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(started.error().message());
  std::unique_ptr<OAuthCallbackServer> server(new OAuthCallbackServer());
  server->name_ = std::move(name);
  // Read back from the listener because a requested port of 0 says nothing about the port actually
  // bound, which redirect_uri needs.
  server->port_ = (*started)->port();
  state->listener = std::move(*started);
  server->state_ = state;
  co_return server;
}

OAuthCallbackServer::~OAuthCallbackServer() = default;

// The path has to equal options.path in start, or the browser's redirect would not reach the
// handler.
std::string OAuthCallbackServer::redirect_uri() const {
  return fmt::format("http://127.0.0.1:{}/oauth_callback", port_);
}

// Yields the callback URL, or an error text on timeout or when the channel closes. The
// authorization URL serves only the timeout message. The listener keeps running whatever the
// outcome, so the caller still has to call stop.
async::Task<std::expected<std::string, std::string>> OAuthCallbackServer::wait(std::uint64_t timeout_secs,
                                                                               std::string authorization_url) {
  // Beyond some centuries a deadline cannot be represented: no practical limit.
  constexpr std::uint64_t far = 100ULL * 365 * 24 * 3600;
  // The limit is applied before the cast: the largest 64-bit value would otherwise turn into -1
  // second. It becomes 3153600000 seconds instead.
  const auto timeout = std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_secs, far)));
  auto receive = state_->receiver->receive();
  auto waited = co_await async::with_timeout(std::move(receive), timeout);
  // The outer result is empty on timeout; the inner one, checked next, is empty when the sending
  // side went away without delivering.
  if (!waited) {
    const std::string message = fmt::format(
        "OAuth authorization for {} timed out waiting for the local callback. Start the OAuth flow again and open "
        "this URL manually if the browser does not open: {}",
        name_, authorization_url);
    const std::string line = fmt::format("[OAuth:{}] {}", name_, message);
    log::warn(kLogTarget, line, {{"message", line}});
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

}  // namespace tovan::mcp_oauth
