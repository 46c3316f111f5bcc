/*
 * Provides an access token and project by the cheapest way that works: the stored record, a
 * refresh, or a full browser sign-in. get_valid_token tries them in that order and saves what is
 * new. The sign-in is an authorization-code flow with PKCE: a loopback server takes the callback
 * and passes the code through a slot to the waiting coroutine, which exchanges it for tokens and
 * runs the Code Assist set-up. One lock, shared by all managers in the process, admits a single
 * sign-in at a time.
 */
#include "tovan/gemini_oauth/gemini_sign_in.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "google_exchange.hpp"
#include "tovan/async/async_mutex.hpp"
#include "tovan/async/blocking_pool.hpp"
#include "tovan/async/first_of.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/base64.hpp"
#include "tovan/base/try.hpp"
#include "tovan/gemini_oauth/callback_server.hpp"
#include "tovan/gemini_oauth/code_assist.hpp"
#include "tovan/gemini_oauth/log_target.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/os/random.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::gemini_oauth {
namespace {

using provider::LogLevel;
using async::Task;

// Must hold exactly 64 characters, as random_text indexes it with six bits. All of them are
// allowed in a PKCE verifier and need no escaping in a URL.
constexpr char kAlphabet[] = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// A token counts as expired this long before its real end, so it does not run out on its way to
// the service.
constexpr auto kExpiryMargin = std::chrono::seconds(60);
// Seconds, assumed when a token answer gives no lifetime.
constexpr std::int64_t kDefaultLifetime = 3600;

// The static local makes this one lock for the whole process, not one for each manager.
async::AsyncMutex& flow_lock() {
  static async::AsyncMutex m;
  return m;
}

Result<std::string> random_text(std::size_t n) {
  auto bytes = os::random_bytes(n);
  if (!bytes) return fail(bytes.error().display());
  std::string out;
  // 256 is a multiple of 64, so the mask favours no character. Byte 200, for example, gives 200 &
  // 63 = 8, which is '6'.
  for (auto b : *bytes) out += kAlphabet[b & 63];
  return out;
}

// A negative lifetime is accepted and gives a time in the past, so the token is refreshed at its
// next use. The limit of 3,000,000,000 s is about 95 years.
std::chrono::system_clock::time_point expiry_after(std::optional<std::int64_t> seconds) {
  // Clamped so that a huge lifetime cannot overflow the clock.
  const std::int64_t s = std::clamp<std::int64_t>(seconds.value_or(kDefaultLifetime), -3'000'000'000LL, 3'000'000'000LL);
  return std::chrono::system_clock::now() + std::chrono::seconds(s);
}

// Stops the callback server however the sign-in ends, an abandoned one included.

Task<Result<TokenResponse>> token_request(std::string url, std::string form, std::string_view failure) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = std::move(form);
  auto exchange = google_exchange(std::move(request), std::string(failure));
  TOVAN_CO_TRY(auto text, co_await std::move(exchange));
  co_return read_token_response(text);
}

}  // namespace

// 43 characters is the shortest verifier PKCE permits. The challenge is the base64url form of its
// SHA-256 digest; the verifier itself is sent later, with the code.
Result<Pkce> generate_pkce() {
  TOVAN_TRY(auto verifier, random_text(43));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  return Pkce{verifier, base64_url_encode(std::string_view(reinterpret_cast<const char*>(digest), len))};
}

Task<Result<TokenResponse>> GeminiAuthManager::refresh_access_token(std::string refresh_token) const {
  std::string form = http::form_encode({{"grant_type", "refresh_token"},
                                        {"refresh_token", refresh_token},
                                        {"client_id", client_id()},
                                        {"client_secret", client_secret()}});
  auto op = token_request(endpoints_.token_url, std::move(form), "Token refresh failed");
  co_return co_await std::move(op);
}

Task<Result<SetupData>> GeminiAuthManager::get_valid_token() const {
  // A missing file and an unreadable record look the same here, and both lead to a new sign-in.
  if (auto stored = load_setup_data(token_path_)) {
    // The comparison is strict: with 61 s left the stored token is returned, with 60 s it is
    // refreshed.
    if (std::chrono::system_clock::now() + kExpiryMargin < stored->token.expires_at) co_return *stored;
    provider::log_event(LogLevel::Debug, kLogTarget, "Gemini OAuth token expired, attempting refresh");
    auto refreshing = refresh_access_token(stored->token.refresh_token);
    auto refreshed = co_await std::move(refreshing);
    if (refreshed) {
      // Starting from the stored record keeps the project, so a refresh needs no Code Assist
      // set-up, and keeps the old refresh token when the answer brings no new one.
      SetupData next = *stored;
      next.token.access_token = refreshed->access_token;
      if (refreshed->refresh_token) next.token.refresh_token = *refreshed->refresh_token;
      next.token.expires_at = expiry_after(refreshed->expires_in);
      // A record that cannot be written fails the call, even though the refresh itself succeeded.
      TOVAN_CO_TRY_VOID(save_setup_data(token_path_, next));
      provider::log_event(LogLevel::Info, kLogTarget, "Gemini OAuth token refreshed successfully");
      co_return next;
    }
    // A failed refresh is logged rather than returned; control falls through to the full sign-in.
    provider::log_event(LogLevel::Warn, kLogTarget,
                        "Gemini OAuth token refresh failed, will re-authenticate: " + refreshed.error().message());
  }
  provider::log_event(LogLevel::Info, kLogTarget, "Starting OAuth flow for Gemini");
  auto flow = perform_oauth_flow();
  TOVAN_CO_TRY(auto signed_in, co_await std::move(flow));
  TOVAN_CO_TRY_VOID(save_setup_data(token_path_, signed_in));
  co_return signed_in;
}

Task<Result<SetupData>> GeminiAuthManager::perform_oauth_flow() const {
  // Refuses at once instead of queueing behind a sign-in that may wait minutes for the user. The
  // guard lives in the coroutine, so the lock is freed on every return and also when the task is
  // abandoned.
  auto guard = flow_lock().try_lock();
  if (!guard) co_return fail("Another OAuth flow is already in progress; please try again later");
  TOVAN_CO_TRY(auto pkce, generate_pkce());
  // Goes both into the address and into the callback state as the expected value, so a callback
  // can be matched to this sign-in.
  TOVAN_CO_TRY(auto state_text, random_text(32));

  auto [slot, rx] = oauth_callback::make_code_slot<CallbackOutcome>();
  auto state = std::make_shared<CallbackState>();
  state->expected_state = state_text;
  state->slot = std::move(slot);
  // Must come before the address is built, since the redirect needs the port the server was given.
  auto starting = start_callback_server(state);
  TOVAN_CO_TRY(auto server, co_await std::move(starting));
  // Every way out lets go of the listener, which ends its serving.

  const std::string redirect = fmt::format("http://127.0.0.1:{}/auth/callback", server.port);
  // access_type=offline and prompt=consent ask Google for a refresh token, without which the flow
  // fails further down.
  const std::string url =
      endpoints_.authorization_url + "?" +
      http::form_encode({{"response_type", "code"},
                         {"client_id", client_id()},
                         {"redirect_uri", redirect},
                         {"scope", std::string(kCloudPlatformScope) + " " + std::string(kEmailScope)},
                         {"code_challenge", pkce.challenge},
                         {"code_challenge_method", "S256"},
                         {"state", state_text},
                         {"access_type", "offline"},
                         {"prompt", "consent"}});
  // The opener waits for xdg-open: off the runtime's threads.
  auto opening = async::blocking([url] { return os::open_in_browser(url); });
  const bool opened = co_await std::move(opening);
  // Not fatal: the user can open the logged address by hand while the wait below runs, up to 300
  // s.
  if (!opened) provider::log_event(LogLevel::Info, kLogTarget, "Please open this URL in your browser:\n" + url);

  auto receive = rx.receive();
  auto waiting = async::with_timeout(std::move(receive), std::chrono::seconds(300));
  auto waited = co_await std::move(waiting);
  // Stopped before the outcome is examined, so a timeout, an error and a success all end the
  // listener.
  auto stopping = server.listener->stop();
  co_await std::move(stopping);
  // Three layers come off in turn: the timeout, a slot that closed without a value, and an error
  // from the callback. What remains, ***waited, is the code.
  if (!waited) co_return fail("OAuth flow timed out");
  if (!*waited) co_return fail("channel closed");
  if (!**waited) co_return fail("OAuth callback error: " + (**waited).error());

  // The redirect address must equal the one sent in the authorization request, and the verifier
  // must be the one its challenge was made from, or the exchange is refused.
  std::string form = http::form_encode({{"grant_type", "authorization_code"},
                                        {"code", ***waited},
                                        {"redirect_uri", redirect},
                                        {"client_id", client_id()},
                                        {"client_secret", client_secret()},
                                        {"code_verifier", pkce.verifier}});
  auto exchanging = token_request(endpoints_.token_url, std::move(form), "Token exchange failed");
  TOVAN_CO_TRY(auto tokens, co_await std::move(exchanging));
  // The stored record requires a refresh token, and later renewals depend on it.
  if (!tokens.refresh_token) {
    co_return fail("No refresh token received - ensure 'access_type=offline' and 'prompt=consent' are set");
  }
  // Taken before the set-up, which can spend a minute or more polling; computed afterwards, the
  // expiry would come out too late.
  const auto expires_at = expiry_after(tokens.expires_in);
  auto setting_up = setup_code_assist(endpoints_, tokens.access_token);
  TOVAN_CO_TRY(auto project, co_await std::move(setting_up));
  provider::log_event(LogLevel::Info, kLogTarget, "Code Assist setup complete, project: " + project);
  co_return SetupData{project, TokenData{tokens.access_token, *tokens.refresh_token, expires_at}};
}

}  // namespace tovan::gemini_oauth
