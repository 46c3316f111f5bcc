/*
 * Supplies the secret for Azure requests, either a fixed text or a token obtained by running the
 * Azure command-line tool. A request for a tool token looks in the cache, waits for the fetch
 * lock, looks again, then runs the tool, parses its JSON and stores the result with a shortened
 * lifetime. Failures to start the tool, a bad exit status and unreadable output come back as
 * AuthError and leave the cache untouched.
 */
#include "tovan/azure_auth/azure_auth.hpp"

#include <mutex>

#include "tovan/async/async_mutex.hpp"
#include "tovan/base/text.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/os/async_child_process.hpp"

namespace tovan::azure_auth {
namespace {

// The launcher of the Azure command-line tool, looked up on PATH.
constexpr const char* kAzProgram = "az";

}  // namespace

struct AzureAuth::Cache {
  struct Entry {
    AuthToken token;
    std::chrono::steady_clock::time_point expires_at;
  };
  // Guards `entry` only for a read or a store; never held across a wait.
  std::mutex mutex;
  // Empty before the first successful fetch and after a clear. An expired entry stays in place
  // until a new one replaces it.
  std::optional<Entry> entry;
  // Held for a whole tool run, so that concurrent requests run the tool once.
  async::AsyncMutex fetch;

  // Returns a copy, which stays usable after the lock is released. The comparison is strict, so an
  // entry stored with a lifetime of zero is never served.
  std::optional<AuthToken> fresh() {
    std::lock_guard lock(mutex);
    if (entry && std::chrono::steady_clock::now() < entry->expires_at) return entry->token;
    return std::nullopt;
  }
};

std::expected<TokenResponse, std::string> parse_token_response(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  json::ObjectReader r(doc->root(), "struct TokenResponse", json::RecordForm{.positional = false});
  TokenResponse out;
  out.access_token = r.required<std::string>("accessToken");
  out.token_type = r.required<std::string>("tokenType");
  out.expires_on = r.required<std::uint64_t>("expires_on");
  // The reads above hand back plain values; whether they can be used is known only here, so `out`
  // leaves the function only through finish().
  auto done = r.finish(std::move(out));
  if (!done) return std::unexpected(done.error().text());
  return std::move(*done);
}

std::chrono::seconds cache_lifetime(std::uint64_t expires_on, std::uint64_t now_unix) {
  // Both subtractions are guarded because unsigned values would wrap. With now at 1000, an expiry
  // of 4600 leaves 3600 and gives 3570, while 1029 leaves 29 and gives 0.
  const std::uint64_t remaining = expires_on > now_unix ? expires_on - now_unix : 0;
  const std::uint64_t valid_for = remaining > 30 ? remaining - 30 : 0;
  // Far-future expiries stay representable on the steady clock.
  constexpr std::uint64_t kCap = 100ull * 365 * 24 * 3600;
  // The cap is 3,153,600,000 seconds, so the cast to a signed 64-bit value cannot overflow.
  return std::chrono::seconds(static_cast<std::int64_t>(valid_for < kCap ? valid_for : kCap));
}

AzureAuth::AzureAuth(std::optional<std::string> api_key, std::optional<std::string> token, std::string resource)
    : resource_(std::move(resource)), cache_(std::make_shared<Cache>()) {
  if (token) {
    kind_ = CredentialKind::BearerToken;
    secret_ = std::move(*token);
  } else if (api_key) {
    kind_ = CredentialKind::ApiKey;
    secret_ = std::move(*api_key);
  } else {
    // `secret_` stays empty here; get_token() reads it only for the two fixed kinds.
    kind_ = CredentialKind::AzureCli;
  }
}

async::Task<std::expected<AuthToken, AuthError>> AzureAuth::get_token() const {
  // A fixed API key is labelled "Bearer" as well, so callers that must tell the two apart need
  // kind(), not the token type.
  if (kind_ != CredentialKind::AzureCli) co_return AuthToken{"Bearer", secret_};
  // Declared before `guard`, this owner outlives it, so the lock is released while the cache still
  // exists.
  const std::shared_ptr<Cache> cache = cache_;
  if (auto t = cache->fresh()) co_return std::move(*t);
  auto guard = co_await cache->fetch.lock();
  // Another request may have fetched a token while this one waited.
  if (auto t = cache->fresh()) co_return std::move(*t);

  os::SpawnOptions options;
  options.argv = {kAzProgram, "account", "get-access-token", "--resource", resource_};
  options.stdin_mode = os::Stdio::Null;
  auto ran = co_await os::run_process_async(std::move(options));
  if (!ran) co_return std::unexpected(AuthError{"Failed to execute Azure CLI: " + ran.error().reason()});
  if (!ran->status.success()) co_return std::unexpected(AuthError{base::to_valid_utf8(ran->stderr_text)});
  auto parsed = parse_token_response(ran->stdout_text);
  if (!parsed) co_return std::unexpected(AuthError{"Invalid token response: " + parsed.error()});

  // The expiry is in Unix time, so the remaining lifetime comes from the system clock; the
  // deadline is kept on the steady clock, where later changes of the wall clock cannot move it.
  const auto now = std::chrono::steady_clock::now();
  const auto unix_now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const auto lifetime = cache_lifetime(parsed->expires_on, static_cast<std::uint64_t>(unix_now < 0 ? 0 : unix_now));
  AuthToken token{std::move(parsed->token_type), std::move(parsed->access_token)};
  {
    std::lock_guard lock(cache->mutex);
    // With a lifetime of zero the token is still returned to this caller, but the next request
    // runs the tool again.
    cache->entry = Cache::Entry{token, now + lifetime};
  }
  co_return token;
}

void AzureAuth::clear_cached_token() const {
  std::lock_guard lock(cache_->mutex);
  cache_->entry.reset();
}

}  // namespace tovan::azure_auth
