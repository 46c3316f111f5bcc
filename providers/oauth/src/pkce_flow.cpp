/*
 * Gets an access token for a host from the cached file, by a refresh token, or by a browser
 * sign-in with PKCE, in that order. acquire_access_token holds one lock for the whole run, so a
 * second caller with the same host, client and scopes can find the token the first one saved. A
 * sign-in discovers the endpoints, starts a local listener, opens the authorization URL and waits
 * for the code that handle_callback puts into a one-use slot. post_form then trades the code for a
 * token; refresh goes through the same function, and its failure leads on to a sign-in.
 */
#include "tovan/oauth/pkce_flow.hpp"

#include <charconv>
#include <cstdlib>

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/log/log.hpp"
#include "tovan/oauth/browser_launch.hpp"
#include "tovan/oauth/log_target.hpp"
#include "tovan/oauth/pkce.hpp"

namespace tovan::oauth {
namespace {

// One mutex serves the whole process, so flows for different hosts wait for each other as well.
// The local static is created on first use.
async::AsyncMutex& oauth_flow_lock() {
  static async::AsyncMutex m;
  return m;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Accepts decimal digits with at most one leading plus: "+8123" gives 8123. Null, empty text,
// trailing characters and values above 65535 give none, and so does "-1", since from_chars takes
// no sign for an unsigned value.
std::optional<std::uint16_t> port_setting(const char* text) {
  if (!text) return std::nullopt;
  std::string_view s(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// One POST of form pairs to a token endpoint; the answer's JSON body or the failure text.
Task<Result<nlohmann::json>> post_form(std::string endpoint, std::vector<std::pair<std::string, std::string>> form,
                                       std::string_view refused_prefix) {
  // The transport check comes first: the form carries a code or a refresh token and must not leave
  // for a refused address.
  TOVAN_CO_TRY(auto client, token_endpoint_client(endpoint));
  http::HttpRequest req;
  req.method = "POST";
  req.url = client.first;
  req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  req.body = http::form_encode(form);
  auto sent = co_await client.second->send(std::move(req));
  if (!sent) co_return fail(describe(sent.error()));
  auto body = co_await http::read_all(*sent, http::kMaxResponseBodyBytes);
  if (!body) co_return fail(body.error().display());
  // The body is read before the status is judged, because the server's own explanation becomes
  // part of the error text.
  if (sent->status < 200 || sent->status > 299) co_return fail(std::string(refused_prefix) + *body);
  auto json = nlohmann::json::parse(*body, nullptr, false);
  if (json.is_discarded()) co_return fail("Failed to decode the token response: the body is not JSON");
  co_return json;
}

// The cache holds no endpoints, so they are discovered anew for each refresh. Failures are logged
// here, and the caller then goes on to a full sign-in.
Task<Result<TokenData>> refresh(const std::string& host, const std::string& client_id, const std::string& refresh_token) {
  auto endpoints = co_await discover_endpoints(host);
  if (!endpoints) {
    log::warn(kLogTarget, "Failed to get endpoints for token refresh: " + endpoints.error().display());
    co_return std::unexpected(endpoints.error());
  }
  log::debug(kLogTarget, "Refreshing token using refresh_token");
  std::vector<std::pair<std::string, std::string>> form{
      {"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}};
  std::string endpoint = endpoints->token_endpoint;
  // post_form takes only a view of this text and uses it after its awaits, so the string must live
  // until the answer is in.
  std::string refused = "Failed to refresh token: ";
  auto answer = co_await post_form(std::move(endpoint), std::move(form), refused);
  // The old refresh token is passed along so that an answer without a new one does not lose it.
  Result<TokenData> token = answer ? parse_token_response(*answer, refresh_token) : std::unexpected(answer.error());
  if (!token) log::warn(kLogTarget, "Failed to refresh token, will try new auth flow: " + token.error().display());
  co_return token;
}

// Runs one complete browser sign-in. The store is held by reference across the awaits, so the
// caller must keep it alive until the task ends.
Task<Result<std::string>> authorize(const TokenStore& store, std::string host, std::string client_id,
                                    std::string redirect_url, std::vector<std::string> scopes,
                                    std::chrono::steady_clock::duration wait) {
  // Endpoints, random values and port are settled before the listener starts, so a failure in them
  // leaves no open port and no browser window.
  TOVAN_CO_TRY(auto endpoints, co_await discover_endpoints(host));
  TOVAN_CO_TRY(auto attempt, PkceAttempt::create(std::move(endpoints), client_id, redirect_url, std::move(scopes)));
  TOVAN_CO_TRY(auto port, callback_port(redirect_url));

  auto made = oauth_callback::make_code_slot<std::string>();
  auto slot = std::move(made.first);
  auto rx = std::move(made.second);
  oauth_callback::ListenerOptions options;
  options.port = port;
  options.path = "/";
  options.answer_head = true;
  options.method_not_allowed = true;
  // The handler gets its own copy of the state, so it does not depend on the attempt.
  const std::string state = attempt.state;
  oauth_callback::CallbackHandler handler = [state, slot](const oauth_callback::Query& q) { return handle_callback(q, state, *slot); };
  // Gives up this coroutine's reference, so that the slot's life follows the handler and not this
  // frame.
  slot.reset();
  auto listener = co_await oauth_callback::CallbackListener::start(std::move(options), std::move(handler));
  if (!listener) {
    co_return fail(fmt::format("Failed to bind the OAuth callback listener on 127.0.0.1:{}: {}", port,
                               listener.error().message()));
  }
  const std::string redirect_uri = fmt::format("http://localhost:{}", (*listener)->port());
  const std::string url = attempt.authorization_url(redirect_uri);

  bool opened = co_await open_in_browser(url);
  // Standard output may be the protocol stream (`tovan acp`): the address goes to standard error.
  if (!opened) show_sign_in_text(kLogTarget, "Please open this URL in your browser:\n" + url, true);

  auto receive = rx.receive();
  // The limit covers just the wait for the browser's callback, not the discovery before it or the
  // exchange after it.
  auto waited = co_await async::with_timeout(std::move(receive), wait);
  // Stopping comes before the result is looked at, so that the port is released after a timeout or
  // a failed receive too.
  co_await (*listener)->stop();
  if (!waited) co_return fail("Authentication timed out");
  // The result has two layers: the outer one tells whether the time ran out, the inner one whether
  // a code was received.
  if (!*waited) co_return fail(std::string(async::to_string(waited->error())));
  const std::string code = std::move(**waited);

  std::vector<std::pair<std::string, std::string>> form{{"grant_type", "authorization_code"},
                                                         {"code", code},
                                                         {"redirect_uri", redirect_uri},
                                                         {"code_verifier", attempt.code_verifier},
                                                         {"client_id", client_id}};
  std::string endpoint = attempt.endpoints.token_endpoint;
  std::string refused = "Failed to exchange code for token: ";
  TOVAN_CO_TRY(auto answer, co_await post_form(std::move(endpoint), std::move(form), refused));
  TOVAN_CO_TRY(auto token, parse_token_response(answer, std::nullopt));
  // A token that cannot be saved fails the sign-in, whereas after a refresh the same failure is
  // only logged.
  TOVAN_CO_TRY_VOID(store.save(token));
  co_return token.access_token;
}

}  // namespace

Result<PkceAttempt> PkceAttempt::create(AuthServerEndpoints endpoints, std::string client_id, std::string redirect_url,
                                        std::vector<std::string> scopes) {
  // Each symbol carries 6 random bits, so the state has 96 and the verifier 384. The verifier's 64
  // characters lie within the 43 to 128 that PKCE allows.
  TOVAN_TRY(auto state, random_text(16, kAttemptAlphabet));
  TOVAN_TRY(auto verifier, random_text(64, kAttemptAlphabet));
  return PkceAttempt{std::move(endpoints), std::move(client_id), std::move(redirect_url), std::move(scopes),
                     std::move(state), std::move(verifier)};
}

// Only the hash of the verifier goes through the browser; the verifier itself stays in the attempt
// until the exchange, where the server can check that both belong together. Scopes are joined by
// spaces here, unlike the commas of the cache key.
std::string PkceAttempt::authorization_url(std::string_view redirect_uri) const {
  return endpoints.authorization_endpoint + "?" +
         http::form_encode({{"response_type", "code"},
                            {"client_id", client_id},
                            {"redirect_uri", std::string(redirect_uri)},
                            {"scope", join(scopes, " ")},
                            {"state", state},
                            {"code_challenge", s256_challenge(code_verifier)},
                            {"code_challenge_method", "S256"}});
}

// Only a missing access token is an error. A refresh token that is absent or not a string falls
// back to the previous one, and an unusable lifetime leaves expires_at empty.
Result<TokenData> parse_token_response(const nlohmann::json& body, std::optional<std::string> previous_refresh_token) {
  if (!body.is_object()) return fail("access_token not found in token response");
  auto access = body.find("access_token");
  if (access == body.end() || !access->is_string()) return fail("access_token not found in token response");
  TokenData t;
  t.access_token = access->get<std::string>();
  if (auto r = body.find("refresh_token"); r != body.end() && r->is_string()) {
    t.refresh_token = r->get<std::string>();
  } else {
    t.refresh_token = std::move(previous_refresh_token);
  }
  auto expires = body.find("expires_in");
  // Ten years is past any real lifetime; larger values are taken as no lifetime at all.
  constexpr std::uint64_t kMaxLifetime = 10ull * 366 * 24 * 3600;
  // Parsed text gives non-negative numbers as unsigned, but a value built in code from an int is
  // signed, hence the second test. 3600 received at 12:00 expires at 13:00; "3600" as a string, -1
  // and 316224001 all count as no lifetime. The bound is checked before the addition, so a huge
  // value cannot overflow the clock.
  if (expires != body.end() && (expires->is_number_unsigned() || (expires->is_number_integer() && expires->get<std::int64_t>() >= 0)) &&
      expires->get<std::uint64_t>() <= kMaxLifetime) {
    t.expires_at = std::chrono::time_point_cast<SystemTime::duration>(std::chrono::system_clock::now() +
                                                                      std::chrono::seconds(expires->get<std::uint64_t>()));
  } else {
    log::debug(kLogTarget, "No expiration information provided by server, token expiration unknown");
  }
  return t;
}

// The port in the URL wins, then the environment setting, then 0 for a free port chosen by the
// system. An unusable setting counts as unset; only a URL that does not parse is an error.
Result<std::uint16_t> callback_port(std::string_view redirect_url) {
  auto u = boost::urls::parse_absolute_uri(redirect_url);
  if (!u) return fail(fmt::format("Failed to parse redirect URL '{}': {}", redirect_url, u.error().message()));
  if (u->has_port() && !u->port().empty()) {
    const auto n = u->port_number();
    const bool scheme_default = (u->scheme() == "http" && n == 80) || (u->scheme() == "https" && n == 443);
    if (!scheme_default) return n;
  }
  return port_setting(std::getenv("TOVAN_OAUTH_CALLBACK_PORT")).value_or(0);
}

// The order of the tests matters: the state is compared before the slot is touched, so a callback
// with a wrong state cannot use up the place of the real one. Errors are told in the page text;
// the status is 200 in each case.
oauth_callback::CallbackPage handle_callback(const oauth_callback::Query& query, std::string_view expected_state, oauth_callback::CodeSlot<std::string>& slot) {
  auto page = [](std::string body) { return oauth_callback::CallbackPage{200, "text/html; charset=utf-8", std::move(body)}; };
  auto code = query.find("code");
  auto state = query.find("state");
  if (code == query.end() || state == query.end()) return page("<h2>Error</h2><p>Authentication failed.</p>");
  if (state->second != expected_state) return page("<h2>Error</h2><p>State mismatch.</p>");
  // The slot takes one code, so a reloaded page ends here and the first code stands.
  if (!slot.deliver(code->second)) return page("<h2>Error</h2><p>Authentication already completed.</p>");
  return page("<h2>Login Success</h2><p>You can close this window</p>");
}

Task<Result<std::string>> acquire_access_token(std::string host, std::string client_id, std::string redirect_url,
                                               std::vector<std::string> scopes) {
  // Default time for the user to finish in the browser.
  const std::chrono::steady_clock::duration minute = std::chrono::seconds(60);
  auto token = co_await acquire_access_token(std::move(host), std::move(client_id), std::move(redirect_url),
                                             std::move(scopes), minute);
  co_return token;
}

Task<Result<std::string>> acquire_access_token(std::string host, std::string client_id, std::string redirect_url,
                                               std::vector<std::string> scopes,
                                               std::chrono::steady_clock::duration wait) {
  // Taken before the cache is read, so that a waiting caller sees what the previous one saved. The
  // guard lives in the coroutine frame and stays held across the awaits, the wait for the browser
  // included.
  auto guard = co_await oauth_flow_lock().lock();
  TOVAN_CO_TRY(auto store, TokenStore::for_client(host, client_id, scopes));
  if (auto cached = store.load()) {
    // Without an expiry time there is nothing to compare, so the token is used as it is, even if a
    // refresh token is at hand.
    if (!cached->expires_at) {
      log::debug(kLogTarget, "Token has no expiration time, using it without expiration check");
      co_return cached->access_token;
    }
    if (std::chrono::system_clock::now() < *cached->expires_at) co_return cached->access_token;
    log::debug(kLogTarget, "Token is expired, attempting to refresh");
    if (cached->refresh_token) {
      auto refreshed = co_await refresh(host, client_id, *cached->refresh_token);
      if (refreshed) {
        // The new token is valid whether or not it reached the disk, so this call still succeeds.
        if (auto saved = store.save(*refreshed); !saved) {
          log::warn(kLogTarget, "Failed to save refreshed token: " + saved.error().display());
        }
        log::info(kLogTarget, "Successfully refreshed token");
        co_return refreshed->access_token;
      }
    }
  }
  // Reached when no token could be loaded, when the expired one has no refresh token, or when the
  // refresh failed.
  auto token = co_await authorize(store, std::move(host), std::move(client_id), std::move(redirect_url),
                                  std::move(scopes), wait);
  co_return token;
}

}  // namespace tovan::oauth
