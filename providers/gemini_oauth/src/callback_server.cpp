/*
 * Answers the browser's redirect at the end of a sign-in and passes the outcome on.
 * start_callback_server starts the listener with a handler that holds the shared state; for each
 * request answer_callback decodes the query, checks it against the expected state, picks a page
 * and delivers the outcome to the slot. The caller gets the port and the listener, and must keep
 * the listener for as long as it waits.
 */
#include "tovan/gemini_oauth/callback_server.hpp"

#include <fmt/format.h>

#include "tovan/async/task.hpp"

namespace tovan::gemini_oauth {
namespace {

using async::Task;

// Passed to fmt as an argument, so its braces stay single; braces written in the page templates
// themselves must be doubled.
constexpr std::string_view kStyle =
    "body{font-family:system-ui,-apple-system,sans-serif;display:flex;justify-content:center;align-items:center;"
    "height:100vh;margin:0;background:#131010;color:#f1ecec}.container{text-align:center;padding:2rem}"
    "p{color:#b7b1b1}h1{margin-bottom:1rem}";

std::string success_page() {
  std::string page = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tovan - Google Authorization Successful</title>"
      "<style>{}h1{{color:#f1ecec}}</style></head><body><div class=\"container\"><h1>Authorization Successful</h1>"
      "<p>You can close this window and return to tovan.</p></div><script>const AUTO_CLOSE_TIMEOUT_MS = "
      "__AUTO_CLOSE_TIMEOUT_MS__;setTimeout(() => window.close(), AUTO_CLOSE_TIMEOUT_MS);</script></body></html>",
      kStyle);
  // The marker is 25 characters long, the count replaced below. The loop ends because "2000" does
  // not contain the marker, and the script's constant is left alone since it lacks the outer
  // underscores. The page then tries to close itself after 2 seconds.
  for (auto at = page.find("__AUTO_CLOSE_TIMEOUT_MS__"); at != std::string::npos;
       at = page.find("__AUTO_CLOSE_TIMEOUT_MS__")) {
    page.replace(at, 25, "2000");
  }
  return page;
}

// The message is HTML-escaped, so markup in it is shown as text and not run by the browser.
std::string failure_page(std::string_view message) {
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tovan - Google Authorization Failed</title>"
      "<style>{}h1{{color:#fc533a}}.error{{color:#ff917b;font-family:monospace;margin-top:1rem;padding:1rem;"
      "background:#3c140d;border-radius:0.5rem}}</style></head><body><div class=\"container\"><h1>Authorization "
      "Failed</h1><p>An error occurred during authorization.</p><div class=\"error\">{}</div></div></body></html>",
      kStyle, oauth_callback::html_escape(message, oauth_callback::Slash::Kept));
}

// The answer to one request on the route; the outcome reaches the sign-in only after the
// page is written, since the sign-in stops the listener as soon as it hears.
oauth_callback::CallbackPage answer_callback(const std::shared_ptr<CallbackState>& state, std::string_view query_text) {
  // A repeated key is not a callback the sign-in can trust; it keeps waiting.
  auto query = oauth_callback::decode_query_fields(query_text, {"code", "state", "error", "error_description"});
  // Returns without touching the slot, so a later well-formed redirect can still complete the
  // sign-in.
  if (!query) return oauth_callback::refused_query_page(query.error());
  auto outcome = oauth_callback::authorization_code(*query, state->expected_state);
  // The page must be made before the outcome is moved into the delivery below.
  auto page = page_for(outcome);
  return oauth_callback::page_then_deliver(page.status, std::move(page.body), state->slot, std::move(outcome));
}

}  // namespace

// Both pages go out with status 200; the failure shows only in the page's text.
CallbackPage page_for(const CallbackOutcome& outcome) {
  return CallbackPage{200, outcome ? success_page() : failure_page(outcome.error())};
}

// Fails only if the listener does not start.
Task<Result<RunningServer>> start_callback_server(std::shared_ptr<CallbackState> state) {
  oauth_callback::ListenerOptions options;
  options.path = "/auth/callback";
  options.method_not_allowed = true;
  // Refused paths and methods are answered with empty bodies.
  options.not_found_body.clear();
  options.method_not_allowed_body.clear();
  // The handler's copy of the shared pointer keeps the state alive for as long as the handler
  // exists, even if the caller drops its own.
  auto starting = oauth_callback::CallbackListener::start_raw(
      std::move(options), [state](std::string_view query) { return answer_callback(state, query); });
  auto started = co_await std::move(starting);
  if (!started) co_return fail("OAuth callback server failed to bind: " + started.error().message());
  RunningServer running;
  // Read before the next line moves the listener out of started. The system picked this port, so
  // the caller learns it only from here.
  running.port = (*started)->port();
  running.listener = std::move(*started);
  co_return running;
}

}  // namespace tovan::gemini_oauth
