/*
 * Runs the browser sign-in from the authorization URL to finished tokens. perform_oauth_flow takes
 * the lock, makes the verifier and the state text, starts the listener and opens the browser;
 * handle_callback, called by the listener, passes the code or a failure text through the slot back
 * to the waiting flow. exchange_code then trades the code for tokens through token_request, which
 * the refresh uses as well, and account_id_from_tokens reads the account id from their claims. The
 * caller's ChatGptAuthState supplies the lock and the key cache, and saving the tokens is left to
 * the caller.
 */
#include "tovan/chatgpt_codex/chatgpt_sign_in.hpp"

#include <fmt/format.h>

#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/chatgpt_codex/log_target.hpp"
#include "tovan/config/config.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/log/log.hpp"
#include "tovan/oauth/browser_launch.hpp"
#include "tovan/oauth/pkce.hpp"
#include "tovan/provider/setup_errors.hpp"

namespace tovan::chatgpt_codex {
namespace {

// 64 characters, all allowed in a PKCE verifier and none in need of escaping in a URL.
constexpr std::string_view kAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa". The searched text must not be empty,
// or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Handed to the formatter as an argument, not as part of the format string, so its braces need no
// doubling.
constexpr std::string_view kPageStyle =
    "body{font-family:system-ui,-apple-system,sans-serif;display:flex;justify-content:center;align-items:center;"
    "height:100vh;margin:0;background:#131010;color:#f1ecec}.container{text-align:center;padding:2rem}"
    "h1{margin-bottom:1rem}p{color:#b7b1b1}";

// Title, style and body go in as they are; a caller with outside text must escape it first, as
// failure_page does.
std::string page(std::string_view title, std::string_view extra_style, std::string_view body) {
  return fmt::format(
      "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>{}</title>\n<style>{}{}</style>\n</head>\n"
      "<body>\n<div class=\"container\">\n{}\n</div>\n</body>\n</html>\n",
      title, kPageStyle, extra_style, body);
}

// Trades the one-time code for tokens. The redirect address must equal the one in the
// authorization URL, and the verifier must be the one whose hash was sent there, or the issuer
// refuses the exchange. An answer without a lifetime is taken to last an hour.
Task<Result<TokenData>> exchange_code(std::string code, std::string verifier, ChatGptAuthState& state) {
  // The form is built before the await: GCC 12 cannot keep a braced list alive across one.
  std::string form = http::form_encode({{"grant_type", "authorization_code"},
                                        {"code", code},
                                        {"redirect_uri", std::string(kRedirectUri)},
                                        {"client_id", std::string(kClientId)},
                                        {"code_verifier", verifier}});
  TOVAN_CO_TRY(auto answer, co_await token_request(std::move(form), std::string("Token exchange failed")));
  TokenData tokens;
  tokens.access_token = answer.access_token;
  tokens.refresh_token = answer.refresh_token;
  tokens.id_token = answer.id_token;
  // Lifetimes past a century are taken as a century: the sum must stay representable.
  const auto lifetime = std::clamp<std::int64_t>(answer.expires_in.value_or(3600), -3'155'760'000, 3'155'760'000);
  tokens.expires_at = std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now() +
                                                                        std::chrono::seconds(lifetime));
  // Comes last because it reads the id and access tokens set above. Finding no account id is not
  // an error: the tokens are returned without one, and requests then go out without the account
  // header.
  tokens.account_id = co_await account_id_from_tokens(tokens, state.jwks);
  co_return tokens;
}

}  // namespace

// Trailing slashes go because callers append paths that begin with one: "x//" becomes "x", and "x"
// + "/oauth/token" has a single slash.
std::string configured_base_url(std::string_view key, std::string_view fallback) {
  auto v = config::Config::global().get_param<std::string>(std::string(key));
  if (!v || v->empty()) return std::string(fallback);
  std::string s = std::move(*v);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string issuer_base_url() { return configured_base_url("CHATGPT_CODEX_ISSUER", kDefaultIssuer); }

Task<Result<TokenResponse>> token_request(std::string form, std::string failure) {
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) co_return fail(client.error());
  http::HttpRequest req;
  req.method = "POST";
  req.url = issuer_base_url() + "/oauth/token";
  req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  req.body = std::move(form);
  auto sent = co_await (*client)->send(std::move(req));
  if (!sent) co_return fail(sent.error().display());
  // Read before the status is judged, so that a refusal can carry the server's own explanation. If
  // the read fails on such an answer, the text after the colon is empty; on a 2xx answer the
  // failed read is itself the error.
  auto body = co_await http::read_all(*sent, http::kMaxResponseBodyBytes);
  if (sent->status < 200 || sent->status > 299) {
    co_return fail(fmt::format("{} ({}): {}", failure, http::status_text(sent->status), body ? *body : std::string()));
  }
  if (!body) co_return fail(body.error().display());
  co_return parse_token_response(*body);
}

// A function-local static is built once even if threads race to the first call. Every provider
// gets a reference to the same object, which is how they come to share one sign-in lock and one
// key cache.
ChatGptAuthState& auth_state() {
  static ChatGptAuthState state;
  return state;
}

// Carries only the hash of the verifier; the verifier itself stays in the flow until exchange_code
// sends it. The state text comes back with the redirect, where handle_callback passes it on for
// comparison.
std::string authorization_url(std::string_view challenge, std::string_view state) {
  return issuer_base_url() + "/oauth/authorize?" +
         http::form_encode({{"response_type", "code"},
                            {"client_id", std::string(kClientId)},
                            {"redirect_uri", std::string(kRedirectUri)},
                            {"scope", std::string(kScopes)},
                            {"code_challenge", std::string(challenge)},
                            {"code_challenge_method", "S256"},
                            {"id_token_add_organizations", "true"},
                            {"codex_cli_simplified_flow", "true"},
                            {"state", std::string(state)},
                            {"originator", "tovan"}});
}

std::string success_page() {
  // The page closes its own window after 2000 ms, the number filled in for the placeholder.
  const std::string body = replace_all(
      "<h1 style=\"color:#f1ecec\">Authorization Successful</h1>\n<p>You can close this window and return to tovan.</p>\n"
      "<script>const AUTO_CLOSE_TIMEOUT_MS = __AUTO_CLOSE_TIMEOUT_MS__;"
      "setTimeout(function(){window.close();},AUTO_CLOSE_TIMEOUT_MS);</script>",
      "__AUTO_CLOSE_TIMEOUT_MS__", "2000");
  return page("tovan - ChatGPT Authorization Successful", "", body);
}

// The message is escaped because page inserts its body unchanged, and markup in it would otherwise
// become part of the page.
std::string failure_page(std::string_view message) {
  return page("tovan - ChatGPT Authorization Failed",
              ".error{color:#ff917b;font-family:monospace;margin-top:1rem;padding:1rem;background:#3c140d;"
              "border-radius:0.5rem}",
              "<h1 style=\"color:#fc533a\">Authorization Failed</h1>\n<p>An error occurred during authorization.</p>\n"
              "<div class=\"error\">" +
                  oauth_callback::html_escape(message) + "</div>");
}

// Answers with status 200 for a failure too; the page tells the user what went wrong and the
// outcome tells the flow.
oauth_callback::CallbackPage handle_callback(const oauth_callback::Query& query, std::string_view expected_state,
                                             const std::shared_ptr<oauth_callback::CodeSlot<CallbackOutcome>>& slot) {
  CallbackOutcome outcome = oauth_callback::authorization_code(query, expected_state);
  // The page must be built first, since the next statement moves the outcome away.
  std::string body = outcome ? success_page() : failure_page(outcome.error());
  return oauth_callback::page_then_deliver(200, std::move(body), slot, std::move(outcome));
}

// The id token is asked first. The access token is the fallback when there is no id token, when
// its claims cannot be read, or when they name no account. Both arguments are references, so the
// caller must keep them alive until the await is done.
Task<std::optional<std::string>> account_id_from_tokens(const TokenData& tokens, JwksCache& jwks) {
  const std::string issuer = issuer_base_url();
  if (tokens.id_token) {
    std::string id_token = *tokens.id_token;
    auto claims = co_await claims_from_token(std::move(id_token), jwks, issuer);
    if (claims) {
      if (auto id = claims->account_id()) co_return id;
    }
  }
  std::string access_token = tokens.access_token;
  auto claims = co_await claims_from_token(std::move(access_token), jwks, issuer);
  if (!claims) co_return std::nullopt;
  co_return claims->account_id();
}

Task<Result<TokenData>> perform_oauth_flow(ChatGptAuthState& state) {
  const std::chrono::steady_clock::duration five_minutes = std::chrono::seconds(300);
  auto tokens = co_await perform_oauth_flow(state, five_minutes);
  co_return tokens;
}

// Any failure on the way ends the flow with an error and no tokens. The guard stays in the
// coroutine's frame until the end, so the lock covers the code exchange as well as the wait for
// the browser.
Task<Result<TokenData>> perform_oauth_flow(ChatGptAuthState& state, std::chrono::steady_clock::duration wait) {
  auto guard = state.sign_in_lock.try_lock();
  if (!guard) co_return fail("Another OAuth flow is already in progress; please try again later");
  // 43 characters is the shortest verifier PKCE allows. The state text is drawn separately because
  // it travels openly in the URL, while the verifier must not be seen there.
  TOVAN_CO_TRY(auto verifier, oauth::random_text(43, kAlphabet));
  TOVAN_CO_TRY(auto csrf, oauth::random_text(32, kAlphabet));
  const std::string url = authorization_url(oauth::s256_challenge(verifier), csrf);

  auto made = oauth_callback::make_code_slot<CallbackOutcome>();
  auto slot = std::move(made.first);
  auto rx = std::move(made.second);
  oauth_callback::ListenerOptions options;
  // kRedirectUri spells out the same port and path by hand; change them together, or the browser
  // is sent where nobody listens.
  options.port = kCallbackPort;
  options.path = std::string(kCallbackPath);
  options.answer_head = true;
  options.method_not_allowed = true;
  const std::string expected = csrf;
  // The handler owns copies of the state text and the slot, so it does not point into this
  // coroutine's frame.
  oauth_callback::CallbackHandler handler = [expected, slot](const oauth_callback::Query& q) { return handle_callback(q, expected, slot); };
  // Gives up the flow's own share, so that the waiting coroutine does not keep the slot alive once
  // the handler is gone.
  slot.reset();
  // Must be listening before the browser opens, as a user who is already signed in may be
  // redirected back almost at once.
  auto listener = co_await oauth_callback::CallbackListener::start(std::move(options), std::move(handler));
  if (!listener) {
    co_return std::unexpected(provider::callback_bind_error(provider::SignInFlow::ChatGptSubscription,
                                                            fmt::format("127.0.0.1:{}", kCallbackPort), listener.error()));
  }
  bool opened = co_await oauth::open_in_browser(url);
  // A browser that does not open is no failure: the user gets the URL to open by hand, and the
  // wait below goes on as usual.
  if (!opened) oauth::show_sign_in_text(kLogTarget, "Please open this URL in your browser:\n" + url);

  auto receive = rx.receive();
  auto waited = co_await async::with_timeout(std::move(receive), wait);
  // Stopped before the result is looked at, so the port is freed after a timeout or a failure as
  // well as after success.
  co_await (*listener)->stop();
  // The result has three layers, opened from the outside in: no answer within the wait, a slot
  // that gave an error instead of an outcome, and an outcome that holds a failure text. Only
  // behind all three is the code, which is moved into the exchange.
  if (!waited) co_return fail("OAuth flow timed out");
  if (!*waited) co_return fail(std::string(async::to_string(waited->error())));
  if (!**waited) co_return fail("OAuth callback error: " + (**waited).error());
  auto tokens = co_await exchange_code(std::move(***waited), verifier, state);
  co_return tokens;
}

}  // namespace tovan::chatgpt_codex
