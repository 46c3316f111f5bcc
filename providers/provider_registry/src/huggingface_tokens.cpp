/*
 * Keeps Hugging Face credentials: parses and writes the token file, requests tokens from the OAuth
 * endpoint and builds the authorization header. HuggingFaceAuthProvider::auth_header asks
 * get_valid_access_token first, which loads the file and, if the token has expired, refreshes it
 * and saves the result; HF_TOKEN is the fallback. has_credentials answers a similar question
 * without any network request. Files that are missing or malformed are treated as not being signed
 * in, not as errors.
 */
#include "tovan/provider_registry/huggingface_tokens.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/json/document.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/provider_registry/sign_in_state.hpp"

namespace tovan::provider_registry {
namespace {


// Rejects repeated keys, so {"a":1,"a":2} is an error instead of one value silently winning.
Result<json::Document> parse_strict(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return fail(doc.error().message());
  if (!doc->shadowed().empty()) return fail("duplicate key in JSON object");
  return std::move(*doc);
}

// An empty result means either null or a wrong type; only err tells them apart. err is left alone
// on success, so one Error can serve several calls.
std::optional<std::string> optional_text(const Json& v, const char* what, Error& err) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) {
    err = Error(fmt::format("invalid type for {}: expected a string or null", what));
    return std::nullopt;
  }
  return v.get<std::string>();
}

}  // namespace

std::string TokenData::to_json() const {
  Json j;
  j["access_token"] = access_token;
  // Absent values are written as explicit nulls, which from_json reads back as absent.
  j["refresh_token"] = refresh_token ? Json(*refresh_token) : Json(nullptr);
  j["expires_at"] = expires_at ? Json(format_rfc3339(*expires_at, FractionDigits::shortest, UtcOffset::z)) : Json(nullptr);
  return j.dump();
}

// Accepts an object or a three-element array in the order access, refresh, expiry, so ["tok",
// null, null] is valid. Only the access token is mandatory.
Result<TokenData> TokenData::from_json(std::string_view text) {
  TOVAN_TRY(auto doc, parse_strict(text));
  const auto& v = doc.value();
  // Default-constructed values are null, so optional fields missing from an object are handled
  // just like explicit nulls.
  Json access, refresh, expires;
  if (v.is_array()) {
    if (v.size() != 3) return fail("invalid length, expected a tuple of size 3");
    access = v[0];
    refresh = v[1];
    expires = v[2];
  } else if (v.is_object()) {
    if (!v.contains("access_token")) return fail("missing field `access_token`");
    access = v["access_token"];
    if (v.contains("refresh_token")) refresh = v["refresh_token"];
    if (v.contains("expires_at")) expires = v["expires_at"];
  } else {
    return fail("invalid type: expected struct TokenData");
  }
  if (!access.is_string()) return fail("invalid type for access_token: expected a string");
  TokenData t;
  t.access_token = access.get<std::string>();
  Error err;
  t.refresh_token = optional_text(refresh, "refresh_token", err);
  auto expiry = optional_text(expires, "expires_at", err);
  // Checked once after both reads. If both fields have a wrong type, the message for expires_at
  // has replaced the earlier one.
  if (!err.chain().empty()) return std::unexpected(err);
  if (expiry) {
    auto expires_at = parse_rfc3339(*expiry, Rfc3339Reading::lenient);
    if (!expires_at) return fail("invalid RFC 3339 time in expires_at");
    t.expires_at = *expires_at;
  }
  return t;
}

Result<TokenResponse> TokenResponse::from_json(std::string_view text) {
  TOVAN_TRY(auto doc, parse_strict(text));
  const auto& v = doc.value();
  if (!v.is_object()) return fail("invalid type: expected struct TokenResponse");
  if (!v.contains("access_token")) return fail("missing field `access_token`");
  if (!v["access_token"].is_string()) return fail("invalid type for access_token: expected a string");
  TokenResponse r;
  r.access_token = v["access_token"].get<std::string>();
  if (v.contains("expires_in") && !v["expires_in"].is_null()) {
    const auto& e = v["expires_in"];
    // Fractional numbers such as 3600.0 are refused. The unsigned test catches values above
    // INT64_MAX, which would turn negative in the conversion below; negative input itself is
    // accepted.
    if (!e.is_number_integer() || (e.is_number_unsigned() && e.get<std::uint64_t>() > INT64_MAX)) {
      return fail("invalid type for expires_in: expected i64");
    }
    r.expires_in = e.get<std::int64_t>();
  }
  if (v.contains("refresh_token") && !v["refresh_token"].is_null()) {
    if (!v["refresh_token"].is_string()) return fail("invalid type for refresh_token: expected a string");
    r.refresh_token = v["refresh_token"].get<std::string>();
  }
  return r;
}

namespace huggingface {

Result<std::filesystem::path> token_file_path() { return config_path("huggingface/oauth/tokens.json"); }

namespace {
// HF_TOKEN as text; none when unset or null.
Result<std::optional<std::string>> hf_token_secret() {
  auto v = config::Config::global().get_secret<std::optional<std::string>>("HF_TOKEN");
  if (v) return *v;
  // Only a missing secret means "no token". Other failures are passed on, so an unreadable store
  // is not mistaken for an unset HF_TOKEN.
  if (v.error().kind() == config::ConfigError::Kind::NotFound) return std::optional<std::string>{};
  return std::unexpected(config::to_error(v.error()));
}

bool expired(const TokenData& t) {
  // A token without an expiry counts as unexpired, and one is expired from the exact instant of
  // expires_at.
  return t.expires_at && std::chrono::system_clock::now() >= *t.expires_at;
}
}  // namespace

// An expired token still counts if a non-empty refresh token is stored, without trying whether the
// refresh would succeed. Trouble with the file falls through to HF_TOKEN, whose read errors do
// reach the caller.
Result<bool> has_credentials() {
  if (auto path = token_file_path()) {
    if (auto tokens = huggingface_auth::load_tokens(*path)) {
      if (!expired(*tokens)) return true;
      if (tokens->refresh_token && !tokens->refresh_token->empty()) return true;
    }
  }
  TOVAN_TRY(auto secret, hf_token_secret());
  return secret.has_value();
}

}  // namespace huggingface

namespace huggingface_auth {

std::string oauth_base_url() {
  auto v = config::Config::global().get_param<std::string>("HUGGINGFACE_OAUTH_BASE_URL");
  std::string base = v ? *v : "https://huggingface.co";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The URL itself serves as the client_id when refresh_access_token asks for a new token.
std::string client_metadata_url() {
  auto v = config::Config::global().get_param<std::string>("TOVAN_DOCS_BASE_URL");
  std::string base = v ? *v : "https://tovan.dev";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/oauth/huggingface-client-metadata.json";
}

std::optional<TokenData> load_tokens(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto t = TokenData::from_json(ss.str());
  if (!t) return std::nullopt;
  return std::move(*t);
}

Result<> save_tokens(const std::filesystem::path& path, const TokenData& tokens) {
  auto r = os::write_private_file(path, tokens.to_json());
  if (!r) return fail(r.error().display());
  return {};
}

// A response without a refresh token keeps the previous one; dropping it would force a new sign-in
// at the next expiry.
TokenData token_data_from_response(const TokenResponse& response, std::optional<std::string> previous_refresh) {
  TokenData t;
  t.access_token = response.access_token;
  t.refresh_token = response.refresh_token ? response.refresh_token : std::move(previous_refresh);
  if (response.expires_in) {
    // An instant the clock cannot hold is clamped to the nearest one it can.
    using namespace std::chrono;
    const SystemTime now(system_clock::now());
    const std::int64_t max_s = duration_cast<seconds>(nanoseconds::max()).count();
    const std::int64_t now_s = duration_cast<seconds>(now.time_since_epoch()).count();
    // With nanosecond ticks in 64 bits, max_s is 9223372036. If now_s is 1700000000, ahead is
    // 7523372035, so an expires_in of 3600 passes unchanged and a larger one than ahead is cut to
    // it. The spare second leaves room for the fraction of now that now_s drops.
    const std::int64_t ahead = max_s - now_s - 1;
    const std::int64_t behind = max_s - 1;
    const std::int64_t secs = std::clamp<std::int64_t>(*response.expires_in, -behind, ahead);
    t.expires_at = now + seconds(secs);
  }
  return t;
}

// Posts the form to the token endpoint and parses the reply. The what argument only names the
// action in the error message, as in "exchange" or "refresh".
async::Task<Result<TokenResponse>> request_tokens(std::vector<std::pair<std::string, std::string>> form,
                                                    std::string what) {
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) co_return fail(client.error());
  http::HttpRequest req;
  req.method = "POST";
  req.url = oauth_base_url() + "/oauth/token";
  req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.set("Accept", "application/json");
  req.body = http::form_encode(form);
  auto sent = co_await (*client)->send(std::move(req));
  if (!sent) co_return fail(sent.error().display());
  // The body is read before the status is checked so that a refusal can quote the server's answer.
  // A failed read matters by itself only when the status is 2xx.
  auto body = co_await http::read_all(*sent, http::kMaxResponseBodyBytes);
  if (sent->status < 200 || sent->status > 299) {
    co_return fail(fmt::format("Hugging Face token {} failed ({}): {}", what, http::status_text(sent->status),
                               body ? *body : std::string()));
  }
  if (!body) co_return fail(body.error().display());
  co_return TokenResponse::from_json(*body);
}

// The form takes its own copy of refresh_token, so the string can later be moved into the new
// token data as the fallback.
async::Task<Result<std::string>> refresh_access_token(std::filesystem::path path, std::string refresh_token) {
  auto requesting = request_tokens(
      {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_metadata_url()}},
      "refresh");
  TOVAN_CO_TRY(auto response, co_await std::move(requesting));
  auto tokens = token_data_from_response(response, std::move(refresh_token));
  // Saved before the token is returned, and a failed save fails the call. If the server issued a
  // new refresh token, going on without storing it would leave the old one in the file.
  TOVAN_CO_TRY_VOID(save_tokens(path, tokens));
  co_return tokens.access_token;
}

// An empty optional means there is nothing usable stored, while an error means a refresh was tried
// and failed. auth_header relies on this difference.
async::Task<Result<std::optional<std::string>>> get_valid_access_token() {
  auto path = huggingface::token_file_path();
  if (!path) co_return std::optional<std::string>{};
  auto tokens = load_tokens(*path);
  if (!tokens) co_return std::optional<std::string>{};
  if (!tokens->expires_at || std::chrono::system_clock::now() < *tokens->expires_at) {
    co_return std::optional<std::string>(tokens->access_token);
  }
  if (!tokens->refresh_token) co_return std::optional<std::string>{};
  TOVAN_CO_TRY(auto refreshed, co_await refresh_access_token(*path, *tokens->refresh_token));
  co_return std::optional<std::string>(std::move(refreshed));
}

}  // namespace huggingface_auth

async::Task<std::expected<std::pair<std::string, std::string>, std::string>> HuggingFaceAuthProvider::auth_header() {
  auto token = co_await huggingface_auth::get_valid_access_token();
  // A failed refresh does not end the attempt: its error is held in token while HF_TOKEN is tried,
  // and is dropped if that secret is set.
  if (token && *token) co_return std::pair<std::string, std::string>("Authorization", "Bearer " + **token);
  auto secret = config::Config::global().get_secret<std::optional<std::string>>("HF_TOKEN");
  if (secret && *secret) co_return std::pair<std::string, std::string>("Authorization", "Bearer " + **secret);
  // When neither source gives a token, a failure to read HF_TOKEN is reported first, then the
  // refresh error, and only then the plain message that no token is present.
  if (!secret && secret.error().kind() != config::ConfigError::Kind::NotFound) {
    co_return std::unexpected(secret.error().message());
  }
  if (!token) co_return std::unexpected(token.error().message());
  co_return std::unexpected(std::string(kHfTokenMissing));
}

}  // namespace tovan::provider_registry
