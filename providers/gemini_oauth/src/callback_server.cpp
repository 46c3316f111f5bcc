#include "tovan/gemini_oauth/callback_server.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace tovan::gemini_oauth {
namespace {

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

// The answer to one request on the route; the outcome reaches the sign-in only after the
// page is written, since the sign-in stops the listener as soon as it hears.
oauth::CallbackPage answer_callback(const std::shared_ptr<CallbackState>& state, std::string_view query_text) {
  const std::string text = "/?" + std::string(query_text);  // the view below points into it
  auto target = boost::urls::parse_origin_form(text);
  if (!target) return oauth::CallbackPage{404, "", "", {}};
  std::map<std::string, std::string> query;
  std::optional<std::string> repeated;
  for (auto p : target->params()) {
    const bool known = p.key == "code" || p.key == "state" || p.key == "error" || p.key == "error_description";
    if (known && query.contains(p.key)) repeated = p.key;
    query.emplace(p.key, p.has_value ? p.value : std::string());
  }
  if (repeated) {
    // A repeated key is not a callback the sign-in can trust; it keeps waiting.
    return oauth::CallbackPage{
        400, "text/plain; charset=utf-8", "Failed to deserialize query string: duplicate field `" + *repeated + "`", {}};
  }
  auto outcome = decide_callback(query, state->expected_state);
  auto page = page_for(outcome);
  return oauth::CallbackPage{page.status, "text/html; charset=utf-8", std::move(page.body),
                             [state, outcome = std::move(outcome)]() mutable { deliver(*state, std::move(outcome)); }};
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
  oauth::ListenerOptions options;
  options.path = "/auth/callback";
  options.method_not_allowed = true;
  options.not_found_body.clear();
  options.method_not_allowed_body.clear();
  auto starting = oauth::CallbackListener::start_raw(
      std::move(options), [state](std::string_view query) { return answer_callback(state, query); });
  auto started = co_await std::move(starting);
  if (!started) co_return fail("OAuth callback server failed to bind: " + started.error().message());
  RunningServer running;
  running.port = (*started)->port();
  running.listener = std::move(*started);
  co_return running;
}

}  // namespace tovan::gemini_oauth
