/*
 * Signs a user in to Hugging Face through the browser, using an authorization code with PKCE.
 * run_oauth_flow creates the verifier and state, starts a loopback listener, opens the
 * authorization URL and waits for handle_callback to pass the code through a one-use slot. It then
 * stops the listener and trades the code for tokens, which it returns without saving. One flow
 * runs at a time in the process, and the browser opener is shared state behind its own mutex.
 */
#include "tovan/provider_registry/huggingface_sign_in.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/blocking_pool.hpp"
#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/log/log.hpp"
#include "tovan/oauth/browser_launch.hpp"
#include "tovan/oauth/pkce.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/provider/setup_errors.hpp"
#include "tovan/provider_registry/log_target.hpp"

namespace tovan::provider_registry::huggingface_auth {
using async::Task;
namespace {

// These 64 characters all belong to the set PKCE allows in a verifier.
constexpr std::string_view kAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::mutex& opener_mutex() {
  static std::mutex m;
  return m;
}
// Holds the system browser launcher until set_browser_opener replaces it. Access it only with
// opener_mutex held.
BrowserOpener& opener() {
  static BrowserOpener o = [](const std::string& url) { return os::open_in_browser(url); };
  return o;
}

// Flows must not overlap because they all listen on the same fixed callback port.
async::AsyncMutex& flow_lock() {
  static async::AsyncMutex m;
  return m;
}

constexpr std::string_view kPageStyle =
    "body{font-family:system-ui,-apple-system,sans-serif;display:flex;justify-content:center;align-items:center;"
    "height:100vh;margin:0;background:#171717;color:#fafafa}.container{text-align:center;padding:2rem}"
    "p{color:#c7c7c7}";

// The success page closes its own window after two seconds.
std::string success_page() {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tovan - Hugging Face Authorization Successful</title>"
         "<script>setTimeout(() => window.close(), 2000);</script><style>" +
         std::string(kPageStyle) +
         "h1{color:#ff9d00;margin-bottom:1rem}</style></head><body><div class=\"container\"><h1>Authorization "
         "Successful</h1><p>You can close this window and return to tovan.</p></div></body></html>";
}

std::string failure_page(std::string_view failure) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>tovan - Hugging Face Authorization Failed</title>"
         "<style>" +
         std::string(kPageStyle) +
         "h1{color:#ff6b35;margin-bottom:1rem}.error{color:#ffb199;font-family:monospace;margin-top:1rem;"
         "padding:1rem;background:#3b180d;border-radius:0.5rem}</style></head><body><div class=\"container\">"
         "<h1>Authorization Failed</h1><p>An error occurred during authorization.</p><div class=\"error\">" +
         html_escape(failure) + "</div></div></body></html>";
}

// The server compares redirect_uri with the one in the authorization request and hashes the
// verifier to compare it with the challenge, so both must come from the same flow.
Task<Result<TokenData>> exchange_code(std::string code, std::string verifier, std::string client_id) {
  auto requesting = request_tokens({{"grant_type", "authorization_code"},
                                    {"code", code},
                                    {"redirect_uri", redirect_uri()},
                                    {"client_id", client_id},
                                    {"code_verifier", verifier}},
                                   "exchange");
  TOVAN_CO_TRY(auto response, co_await std::move(requesting));
  // A first sign-in has no earlier refresh token to fall back on, hence nullopt.
  co_return token_data_from_response(response, std::nullopt);
}

}  // namespace

std::string code_challenge(std::string_view verifier) { return oauth::s256_challenge(verifier); }

Result<Pkce> generate_pkce() {
  // 64 characters lie within the 43 to 128 that PKCE allows for a verifier. The state is drawn
  // separately, since it travels in the URL while the verifier must stay here until the exchange.
  TOVAN_TRY(auto verifier, oauth::random_text(64, kAlphabet));
  TOVAN_TRY(auto state, oauth::random_text(32, kAlphabet));
  return Pkce{verifier, code_challenge(verifier), state};
}

std::string redirect_uri() { return fmt::format("http://127.0.0.1:{}{}", kCallbackPort, kCallbackPath); }

Result<std::string> build_authorization_url(std::string_view client_id, std::string_view challenge,
                                            std::string_view state) {
  const std::string base = oauth_base_url() + "/oauth/authorize";
  // Parsed only to check the configured base; the URL itself is joined as text. A base without a
  // scheme, such as "huggingface.co", fails here.
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return fail(fmt::format("Invalid authorization URL '{}': {}", base, parsed.error().message()));
  return base + "?" +
         http::form_encode({{"response_type", "code"},
                      {"client_id", std::string(client_id)},
                      {"redirect_uri", redirect_uri()},
                      {"scope", std::string(kScope)},
                      {"code_challenge", std::string(challenge)},
                      {"code_challenge_method", "S256"},
                      {"state", std::string(state)}});
}

std::string html_escape(std::string_view text) { return oauth_callback::html_escape(text); }

oauth_callback::CallbackPage handle_callback(const std::map<std::string, std::string>& query,
                                             std::string_view expected_state, const std::shared_ptr<CodeSlot>& slot) {
  CallbackOutcome outcome = oauth_callback::authorization_code(query, expected_state);
  // The page is built before outcome is moved into the delivery. Status 200 is sent for failures
  // too, and the page text tells them apart.
  std::string body = outcome ? success_page() : failure_page(outcome.error());
  return oauth_callback::page_then_deliver(200, std::move(body), slot, std::move(outcome));
}

void set_browser_opener(BrowserOpener o) {
  std::lock_guard lock(opener_mutex());
  opener() = std::move(o);
}

Task<Result<TokenData>> run_oauth_flow(std::string client_id) {
  // A second caller fails at once instead of queueing. The guard lives in the coroutine frame, so
  // the lock is held until the token exchange has ended.
  auto guard = flow_lock().try_lock();
  if (!guard) co_return fail("Another Hugging Face OAuth flow is already in progress; please try again later");
  TOVAN_CO_TRY(auto pkce, generate_pkce());
  TOVAN_CO_TRY(auto url, build_authorization_url(client_id, pkce.challenge, pkce.state));

  auto made = oauth_callback::make_code_slot<CallbackOutcome>();
  auto slot = std::move(made.first);
  auto rx = std::move(made.second);

  oauth_callback::ListenerOptions options;
  options.port = kCallbackPort;
  options.path = std::string(kCallbackPath);
  options.answer_head = true;
  options.method_not_allowed = true;
  const std::string expected = pkce.state;
  oauth_callback::CallbackHandler handler = [expected, slot](const oauth_callback::Query& q) {
    return handle_callback(q, expected, slot);
  };
  // Drops this frame's reference, so that the slot lives only as long as the handler that captured
  // it.
  slot.reset();
  // The listener must be up before the browser opens, or a quick redirect would find nothing on
  // the port.
  auto listener = co_await oauth_callback::CallbackListener::start(std::move(options), std::move(handler));
  if (!listener) {
    co_return std::unexpected(provider::callback_bind_error(provider::SignInFlow::HuggingFace,
                                                            fmt::format("127.0.0.1:{}", kCallbackPort), listener.error()));
  }

  BrowserOpener open;
  {
    // The opener is copied under the mutex and called outside it, so a slow launch does not block
    // set_browser_opener.
    std::lock_guard lock(opener_mutex());
    open = opener();
  }
  // The opener waits for xdg-open: keep it off the runtime threads.
  auto launch = [open, address = url] { return open(address); };
  bool opened = co_await async::blocking(std::move(launch));
  // Not fatal: the user can still open the printed URL by hand while the listener waits.
  if (!opened) {
    oauth::show_sign_in_text(kHuggingfaceSignInLogTarget, "Please open this URL in your browser to authorize tovan with Hugging Face:\n" + url);
  }
  auto receive = rx.receive();
  // The wait for the user is limited to 300 seconds, five minutes.
  auto waited = co_await async::with_timeout(std::move(receive), std::chrono::seconds(300));
  // Stopped before any result is examined, so the listener is shut down on timeout and failure as
  // well as on success.
  co_await (*listener)->stop();
  if (!waited) co_return fail("Hugging Face OAuth flow timed out");
  // The result is layered: the outer level is the timeout, the next the slot's own error, the
  // innermost the callback's outcome. Each must be checked before the next is dereferenced.
  if (!*waited) co_return fail(std::string(async::to_string(waited->error())));
  if (!**waited) co_return fail("Hugging Face OAuth callback error: " + (**waited).error());
  co_return co_await exchange_code(std::move(***waited), pkce.verifier, std::move(client_id));
}

}  // namespace tovan::provider_registry::huggingface_auth
