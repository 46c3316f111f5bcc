/*
 * Finds Google Cloud credentials and turns them into access tokens, which are cached until shortly
 * before they expire. Discovery in load_adc tries a file named by the environment, then the gcloud
 * file under HOME, then the metadata server, and create builds a GcpAuth around what it finds.
 * get_token serves the cached token or calls fetch, which builds the request that suits the kind
 * of credentials and sends it through exchange. reload runs discovery again and drops the cached
 * token. cache_ is touched only while cache_mutex_ is held, and credentials_ is guarded by
 * credentials_mutex_ once the object is built.
 */
#include "tovan/gcpauth/gcp_auth.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/blocking_pool.hpp"
#include "tovan/base/try.hpp"
#include "tovan/gcpauth/jwt_assertion.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/json/variant.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::gcpauth {
namespace {

using provider::Json;
using async::Task;

// Margin taken off a token's lifetime, so that one served from the cache still has about this long
// to run. With expires_in 3600 the cache keeps it for 3570 s.
constexpr auto kEarly = std::chrono::seconds(30);

// Either text is set, or error says why not. missing singles out ENOENT, which lets load_adc move
// on to the next place instead of giving up.
struct FileRead {
  bool missing = false;
  std::optional<std::string> text;
  std::string error;
};

FileRead read_file(const std::filesystem::path& path) {
  FileRead out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Copied at once, before any later library call can overwrite errno.
    const int err = errno;
    out.missing = err == ENOENT;
    out.error = std::strerror(err);
    return out;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only badbit counts as a failed read. An empty file sets failbit on buffer alone, so it comes
  // back as an empty text and is left for the JSON parser to refuse.
  if (in.bad()) {
    out.error = std::strerror(errno);
    return out;
  }
  out.text = buffer.str();
  return out;
}

// The path is taken by value and copied into the job as well, so neither the coroutine nor the job
// depends on the caller's path staying alive.
Task<FileRead> read_credentials_file(std::filesystem::path path) {
  auto reading = async::blocking([path] { return read_file(path); });
  co_return co_await std::move(reading);
}

// The order matters: read_credentials compares the index of the matched name with 0 for
// "authorized_user" and treats any other index as a service account. A new name needs its own
// branch there.
constexpr std::string_view kCredentialKinds[] = {"authorized_user", "service_account"};

// Keys the records do not name are passed over; a repeated, missing or wrong-typed one,
// or an unknown "type", is a decoding error.
json::Result<AdcCredentials> read_credentials(const json::Node& node, const GcpAuthSettings& settings) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "type", "internally tagged enum AdcCredentials", kCredentialKinds));
  if (tagged.variant == 0) {
    json::ObjectReader r = tagged.fields("struct AuthorizedUserCredentials");
    AuthorizedUserCredentials user;
    user.client_id = r.required<std::string>("client_id");
    user.client_secret = r.required<std::string>("client_secret");
    user.refresh_token = r.required<std::string>("refresh_token");
    // Only user credentials may leave token_uri out. A service account has to name its own, which
    // also becomes the audience of its assertion.
    user.token_uri = r.defaulted<std::string>("token_uri", settings.default_token_uri);
    // The field reads above hand back plain values, so a missing or wrong-typed field surfaces
    // here, before the record is used.
    TOVAN_TRY(auto read, r.finish(std::move(user)));
    return AdcCredentials(std::move(read));
  }
  json::ObjectReader r = tagged.fields("struct ServiceAccountCredentials");
  ServiceAccountCredentials account;
  account.client_email = r.required<std::string>("client_email");
  account.private_key = r.required<std::string>("private_key");
  account.token_uri = r.required<std::string>("token_uri");
  TOVAN_TRY(auto read, r.finish(std::move(account)));
  return AdcCredentials(std::move(read));
}

// Joins the two ways decoding can fail, text that is not JSON and JSON that is not a credentials
// record, into one plain error text.
std::expected<AdcCredentials, std::string> decode(std::string_view text, const GcpAuthSettings& settings) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  auto read = read_credentials(doc->root(), settings);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

std::string metadata_url(const std::string& host) { return host + std::string(kMetadataTokenPath); }

// Probes the same address that fetch later asks for a token. A client that cannot be made, a
// failed send and a status outside 200 to 299 all count as no; the body is not read. The short
// timeout bounds the wait on machines that have no such server.
Task<bool> metadata_server_answers(const std::string& host) {
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) co_return false;
  http::HttpRequest request;
  request.url = metadata_url(host);
  request.headers.set("Metadata-Flavor", "Google");
  request.timeout = std::chrono::seconds(5);
  auto sending = (*client)->send(std::move(request));
  auto response = co_await std::move(sending);
  co_return response && response->status >= 200 && response->status <= 299;
}

}  // namespace

std::string GcpAuthError::display() const {
  switch (kind) {
    case Kind::Credentials: return "Failed to load credentials: " + text;
    case Kind::TokenCreation: return "Token creation failed: " + text;
    case Kind::TokenExchange: return "Token exchange failed: " + text;
  }
  return text;
}

std::expected<AdcCredentials, GcpAuthError> parse_credentials(std::string_view text, const GcpAuthSettings& settings) {
  auto decoded = decode(text, settings);
  if (!decoded) return std::unexpected(GcpAuthError::credentials("Invalid credentials format: " + decoded.error()));
  return std::move(*decoded);
}

// The first source that exists decides: a file that is found but cannot be decoded ends the search
// with its error rather than falling through. settings is held by reference across the awaits, so
// it must outlive the task.
Task<std::expected<AdcCredentials, GcpAuthError>> load_adc(const GcpAuthSettings& settings) {
  // A set variable settles the matter even when its value is empty or the file is missing. The
  // later places are tried only when it is unset.
  if (const char* named = std::getenv("GOOGLE_APPLICATION_CREDENTIALS")) {
    // Copied before the first suspension, because the buffer behind getenv may change while the
    // read is pending and the error message still needs the name.
    const std::string path = named;
    auto read = co_await read_credentials_file(path);
    if (!read.text) {
      co_return std::unexpected(
          GcpAuthError::credentials(fmt::format("Failed to read credentials from {}: {}", path, read.error)));
    }
    co_return parse_credentials(*read.text, settings);
  }
  // Where the Google Cloud CLI writes them.
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::filesystem::path path =
        std::filesystem::path(home) / ".config" / "gcloud" / "application_default_credentials.json";
    auto read = co_await read_credentials_file(path);
    if (read.text) co_return parse_credentials(*read.text, settings);
    // Only a missing file lets the search go on. A file that exists but cannot be opened, say for
    // lack of permission, is reported, since otherwise the user would see just the general message
    // at the end.
    if (!read.missing) {
      co_return std::unexpected(
          GcpAuthError::credentials(fmt::format("Failed to read credentials from {}: {}", path.string(), read.error)));
    }
  }
  const bool answers = co_await metadata_server_answers(settings.metadata_host);
  if (answers) co_return MetadataServer{settings.metadata_host};
  co_return std::unexpected(GcpAuthError::credentials("No valid credentials found in any location"));
}

GcpAuth::GcpAuth(GcpAuthSettings settings, AdcCredentials credentials, std::shared_ptr<http::HttpClient> client)
    : settings_(std::move(settings)),
      client_(std::move(client)),
      cache_mutex_(std::make_unique<async::AsyncMutex>()),
      credentials_(std::move(credentials)) {}

GcpAuth::~GcpAuth() = default;

Task<std::expected<std::shared_ptr<GcpAuth>, GcpAuthError>> GcpAuth::create(GcpAuthSettings settings) {
  TOVAN_CO_TRY(auto credentials, co_await load_adc(settings));
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) co_return std::unexpected(GcpAuthError::credentials(client.error()));
  // settings is moved only now, because load_adc worked on a reference to it.
  co_return std::make_shared<GcpAuth>(std::move(settings), std::move(credentials), std::move(*client));
}

// Sends one token request and returns the token with its lifetime in seconds. The body is used for
// POST only; the GET to the metadata server passes an empty one. It does not touch the cache,
// which is left to fetch.
Task<std::expected<std::pair<AuthToken, std::uint64_t>, GcpAuthError>> GcpAuth::exchange(
    std::string url, std::string method, std::string body, std::optional<std::pair<std::string, std::string>> header) {
  http::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  if (request.method == "POST") {
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
  }
  if (header) request.headers.set(header->first, header->second);
  request.timeout = std::chrono::seconds(60);
  auto sending = client_->send(std::move(request));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(GcpAuthError::token_exchange(response.error().display()));
  // Read before the status is checked, so that a refusal can carry the server's own explanation.
  auto text = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(GcpAuthError::token_exchange(
        fmt::format("Status {}: {}", http::status_text(response->status), text ? *text : "Unknown error")));
  }
  if (!text) co_return std::unexpected(GcpAuthError::token_exchange("Invalid response: " + text.error().display()));
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // is tested below.
  auto json = Json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    co_return std::unexpected(GcpAuthError::token_exchange("Invalid response: expected a token object"));
  }
  auto access = json.find("access_token");
  auto expires = json.find("expires_in");
  if (access == json.end() || !access->is_string()) {
    co_return std::unexpected(GcpAuthError::token_exchange("Invalid response: missing field `access_token`"));
  }
  // A negative, fractional or quoted number is refused with the same message as an absent field.
  if (expires == json.end() || !expires->is_number_unsigned()) {
    co_return std::unexpected(GcpAuthError::token_exchange("Invalid response: missing field `expires_in`"));
  }
  std::string type;
  if (auto t = json.find("token_type"); t != json.end() && t->is_string()) type = t->get<std::string>();
  // An absent, non-string or empty token_type falls back to "Bearer".
  AuthToken token{type.empty() ? "Bearer" : type, access->get<std::string>()};
  co_return std::pair{std::move(token), expires->get<std::uint64_t>()};
}

// The caller must hold cache_mutex_, because cache_ is written here without taking it. The
// credentials are an own copy, so reload may replace credentials_ while the exchange is pending,
// and the pointers sa and user stay valid across the awaits.
Task<std::expected<AuthToken, GcpAuthError>> GcpAuth::fetch(AdcCredentials credentials) {
  // Only a starting value: each of the three branches below either overwrites it or returns.
  std::expected<std::pair<AuthToken, std::uint64_t>, GcpAuthError> answer =
      std::unexpected(GcpAuthError::credentials("no credentials"));
  if (auto* sa = std::get_if<ServiceAccountCredentials>(&credentials)) {
    // Wall-clock time, since the claims in the assertion are Unix seconds that the token server
    // compares with its own clock.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The audience is the same address the form is posted to.
    auto assertion = create_jwt_assertion(sa->client_email, sa->private_key, kCloudPlatformScope, sa->token_uri, now);
    if (!assertion) {
      co_return std::unexpected(GcpAuthError::token_creation(
          (assertion.error().bad_key ? "Invalid private key: " : "Failed to create JWT: ") + assertion.error().text));
    }
    const std::string form = http::form_encode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                                {"assertion", *assertion},
                                                {"scope", std::string(kCloudPlatformScope)}});
    auto op = exchange(sa->token_uri, "POST", form, std::nullopt);
    answer = co_await std::move(op);
  } else if (auto* user = std::get_if<AuthorizedUserCredentials>(&credentials)) {
    const std::string form = http::form_encode({{"client_id", user->client_id},
                                                {"client_secret", user->client_secret},
                                                {"refresh_token", user->refresh_token},
                                                {"grant_type", "refresh_token"},
                                                {"scope", std::string(kCloudPlatformScope)}});
    auto op = exchange(user->token_uri, "POST", form, std::nullopt);
    answer = co_await std::move(op);
  } else {
    const auto& server = std::get<MetadataServer>(credentials);
    std::pair<std::string, std::string> flavor{"Metadata-Flavor", "Google"};
    auto op = exchange(metadata_url(server.host), "GET", "", std::move(flavor));
    answer = co_await std::move(op);
  }
  // A failed exchange leaves before cache_ is written, so the next caller of get_token tries
  // again.
  TOVAN_CO_TRY_VOID(answer);
  const auto lifetime = std::chrono::seconds(answer->second);
  // A steady clock for the cache, so that setting the system time neither stretches nor shortens a
  // token's stay.
  const auto now = std::chrono::steady_clock::now();
  // A token that lives 30 s or less is handed out once and never served again.
  cache_ = Cached{answer->first, lifetime > kEarly ? now + (lifetime - kEarly) : now};
  co_return std::move(answer->first);
}

Task<std::expected<AuthToken, GcpAuthError>> GcpAuth::get_token() {
  // Held across the exchange: callers that find the token stale wait for one fetch.
  auto guard = co_await cache_mutex_->lock();
  // Checked after the lock is gained, so a caller that waited finds the token just fetched by the
  // one before it. The strict comparison makes an entry that expires at its own moment of storing
  // stale at once.
  if (cache_ && std::chrono::steady_clock::now() < cache_->expires_at) co_return cache_->token;
  // Copied inside a lambda so that credentials_mutex_ is released before the exchange suspends.
  AdcCredentials credentials = [this] {
    std::lock_guard lock(credentials_mutex_);
    return credentials_;
  }();
  auto fetching = fetch(std::move(credentials));
  co_return co_await std::move(fetching);
}

// A failed discovery returns before anything is changed, so the old credentials and the cached
// token stay in use.
Task<std::expected<void, GcpAuthError>> GcpAuth::reload() {
  TOVAN_CO_TRY(auto credentials, co_await load_adc(settings_));
  {
    std::lock_guard lock(credentials_mutex_);
    credentials_ = std::move(credentials);
  }
  // The credentials are swapped before the cache is cleared. A fetch still running with the old
  // ones holds this lock, so its token is stored first and then dropped here; clearing first would
  // let such a token survive the reload.
  auto guard = co_await cache_mutex_->lock();
  cache_.reset();
  co_return std::expected<void, GcpAuthError>{};
}

}  // namespace tovan::gcpauth
