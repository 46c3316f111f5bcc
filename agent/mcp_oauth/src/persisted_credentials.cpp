#include "tovan/mcp_oauth/persisted_credentials.hpp"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"

namespace tovan::mcp_oauth {

namespace {

std::expected<std::optional<std::string>, std::string> optional_text(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(fmt::format("invalid type: `{}` must be a string", key));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<std::uint64_t>, std::string> optional_count(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<std::uint64_t>();
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return std::unexpected(fmt::format("invalid type: `{}` must be a non-negative integer", key));
  }
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

std::expected<std::optional<std::vector<std::string>>, std::string> optional_list(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::optional<std::vector<std::string>>();
  if (!it->is_array()) return std::unexpected(fmt::format("invalid type: `{}` must be an array", key));
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (!e.is_string()) return std::unexpected(fmt::format("invalid type: `{}` must hold strings", key));
    out.push_back(e.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

std::vector<std::string> split_scopes(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

std::expected<TokenResponse, std::string> TokenResponse::from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("invalid type: token response must be an object"));
  TokenResponse t;
  auto token = j.find("access_token");
  if (token == j.end() || !token->is_string()) return std::unexpected(std::string("missing field `access_token`"));
  t.access_token = token->get<std::string>();
  auto type = j.find("token_type");
  if (type == j.end() || !type->is_string()) return std::unexpected(std::string("missing field `token_type`"));
  t.token_type = type->get<std::string>();
  TOVAN_TRY(auto expires, optional_count(j, "expires_in"));
  t.expires_in = expires;
  TOVAN_TRY(auto refresh, optional_text(j, "refresh_token"));
  t.refresh_token = refresh;
  TOVAN_TRY(auto scope, optional_text(j, "scope"));
  if (scope) t.scope = split_scopes(*scope);
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k != "access_token" && k != "token_type" && k != "expires_in" && k != "refresh_token" && k != "scope") {
      t.extra[k] = it.value();
    }
  }
  return t;
}

Json TokenResponse::to_json() const {
  Json j = Json::object();
  j["access_token"] = access_token;
  j["token_type"] = token_type;
  if (expires_in) j["expires_in"] = *expires_in;
  if (refresh_token) j["refresh_token"] = *refresh_token;
  if (scope) j["scope"] = join_scopes(*scope);
  for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

std::expected<PersistedCredentials, std::string> PersistedCredentials::from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  PersistedCredentials p;
  auto id = j.find("client_id");
  if (id == j.end() || !id->is_string()) return std::unexpected(std::string("missing field `client_id`"));
  p.credentials.client_id = id->get<std::string>();
  if (auto t = j.find("token_response"); t != j.end() && !t->is_null()) {
    TOVAN_TRY(auto token, TokenResponse::from_json(*t));
    p.credentials.token_response = std::move(token);
  }
  TOVAN_TRY(auto granted, optional_list(j, "granted_scopes"));
  p.credentials.granted_scopes = granted.value_or(std::vector<std::string>{});
  TOVAN_TRY(auto received, optional_count(j, "token_received_at"));
  p.credentials.token_received_at = received;
  TOVAN_TRY(auto issuer, optional_text(j, "issuer"));
  p.credentials.issuer = issuer;
  TOVAN_TRY(auto requested, optional_list(j, "requested_scopes"));
  p.requested_scopes = requested;
  return p;
}

Json PersistedCredentials::to_json() const {
  Json j = Json::object();
  j["client_id"] = credentials.client_id;
  j["token_response"] = credentials.token_response ? credentials.token_response->to_json() : Json();
  j["granted_scopes"] = credentials.granted_scopes;
  j["token_received_at"] = credentials.token_received_at ? Json(*credentials.token_received_at) : Json();
  j["issuer"] = credentials.issuer ? Json(*credentials.issuer) : Json();
  if (requested_scopes) j["requested_scopes"] = *requested_scopes;
  return j;
}

std::optional<PersistedCredentials> ConfigCredentialStore::load_persisted() const {
  auto value = config::Config::global().get_secret<Json>(key());
  if (!value) return std::nullopt;
  auto decoded = PersistedCredentials::from_json(*value);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<OAuthCredentials> ConfigCredentialStore::load() const {
  auto p = load_persisted();
  if (!p) return std::nullopt;
  return std::move(p->credentials);
}

std::expected<void, std::string> ConfigCredentialStore::save(const OAuthCredentials& credentials) const {
  auto old = load_persisted();
  return save_persisted(credentials, old ? old->requested_scopes : std::nullopt);
}

std::expected<void, std::string> ConfigCredentialStore::save_persisted(
    const OAuthCredentials& credentials, const std::optional<std::vector<std::string>>& requested_scopes) const {
  PersistedCredentials record{credentials, requested_scopes};
  auto saved = config::Config::global().set_json_secret(key(), record.to_json());
  if (!saved) return std::unexpected("Failed to save credentials: " + saved.error().message());
  return {};
}

std::expected<void, std::string> ConfigCredentialStore::clear() const {
  auto removed = config::Config::global().delete_secret(key());
  if (!removed) return std::unexpected("Failed to clear credentials: " + removed.error().message());
  return {};
}

bool scopes_need_reauthorization(const std::optional<McpOAuthClientConfig>& client,
                                 const std::optional<std::vector<std::string>>& requested,
                                 const std::vector<std::string>& granted) {
  if (!client) return requested.has_value();
  if (requested) return as_set(*requested) != as_set(client->scopes);
  const auto have = as_set(granted);
  for (const auto& s : client->scopes) {
    if (!have.contains(s)) return true;
  }
  return false;
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool token_needs_refresh(const OAuthCredentials& c, std::uint64_t now) {
  if (!c.token_response) return true;
  if (!c.token_response->expires_in || !c.token_received_at) return false;
  const std::uint64_t elapsed = now > *c.token_received_at ? now - *c.token_received_at : 0;
  const std::uint64_t lifetime = *c.token_response->expires_in;
  const std::uint64_t remaining = lifetime > elapsed ? lifetime - elapsed : 0;
  return remaining < 30;
}

bool token_needs_refresh(const OAuthCredentials& c) { return token_needs_refresh(c, unix_now()); }

bool fill_missing_token_scopes(TokenResponse& token, const std::vector<std::string>& granted) {
  if (token.scope || granted.empty()) return false;
  token.scope = granted;
  return true;
}

std::vector<std::string> choose_granted_scopes(const std::optional<std::vector<std::string>>& token_scopes,
                                               const std::vector<std::string>& previous) {
  return token_scopes ? *token_scopes : previous;
}

}  // namespace tovan::mcp_oauth
