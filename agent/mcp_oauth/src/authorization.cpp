/*
 * Carries a sign-in from discovery to a bearer header on each request. AuthorizationState runs one
 * attempt: start_authorization discovers the server, settles the client identity and builds the
 * browser URL, handle_callback checks the redirect and trades its code for tokens, and
 * into_manager passes the result on. AuthorizationManager then serves the header and refreshes
 * expired tokens, writing them to the attached store. Its fields are guarded by a plain mutex that
 * is released before each co_await, while separate async locks cover the refreshes. Failures
 * travel as text in std::expected.
 */
#include "tovan/mcp_oauth/authorization.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/base/base64.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/log/log.hpp"
#include "tovan/mcp_oauth/log_target.hpp"
#include "tovan/mcp_oauth/refresh_lock.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/provider_registry/huggingface_sign_in.hpp"

namespace tovan::mcp_oauth {

namespace {

// Replies are read up to 1,048,576 bytes, so a remote server cannot make the client buffer an
// endless body.
constexpr std::size_t body_limit = 1024 * 1024;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void warn(const std::string& text) { log::warn(kLogTarget, text, {{"message", text}}); }

void warn_issuer_change(const std::string& text, const std::string& stored, const std::string& current) {
  log::warn(kLogTarget, text, {{"message", text}, {"stored_issuer", stored}, {"current_issuer", current}});
}

// An absent or non-array member gives nullopt, which callers treat differently from an empty list.
// Elements that are not strings are dropped: ["a", 1, "b"] gives a and b.
std::optional<std::vector<std::string>> string_list(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::string> text_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An absent list counts as not containing the value, so a caller for whom absence means "not
// stated" has to test for that first.
bool contains(const std::optional<std::vector<std::string>>& list, std::string_view v) {
  return list && std::find(list->begin(), list->end(), v) != list->end();
}

// Fills in the scheme's default port, so an https URL without a port and one with :443 compare
// equal. Other schemes without a port give 0.
std::uint16_t port_of(const boost::urls::url_view& u) {
  if (u.has_port()) return u.port_number();
  return u.scheme() == "https" ? 443 : u.scheme() == "http" ? 80 : 0;
}

// Scheme, host and, when written out, the port; user info, path and query are left behind. The
// result has no trailing slash, so callers append paths that begin with one.
std::string origin_of(const boost::urls::url_view& u) {
  std::string o = std::string(u.scheme()) + "://" + std::string(u.encoded_host());
  if (u.has_port()) o += ":" + std::string(u.port());
  return o;
}

// An empty path and "/" name the same resource, so both come out as "/".
std::string path_of(const boost::urls::url_view& u) {
  std::string p(u.encoded_path());
  return p.empty() ? "/" : p;
}

std::expected<std::shared_ptr<http::HttpClient>, std::string> plain_client(int max_redirects = 10) {
  http::ClientOptions options;
  options.redirects.max_redirects = max_redirects;
  return http::HttpClient::create(std::move(options));
}

struct Fetched {
  int status = 0;
  std::string body;
};

// Sends one request on a client of its own and reads the whole body. Only transport and read
// failures are errors here; an HTTP error status comes back in Fetched for the caller to judge.
async::Task<std::expected<Fetched, std::string>> send(http::HttpRequest request) {
  TOVAN_CO_TRY(auto client, plain_client());
  auto sent = co_await (client)->send(std::move(request));
  // The error text leaves out the URL, since these messages are passed up to callers and logs.
  if (!sent) co_return std::unexpected(sent.error().display_without_url());
  auto body = co_await http::read_all(*sent, body_limit);
  if (!body) co_return std::unexpected(body.error().display_without_url());
  co_return Fetched{sent->status, std::move(*body)};
}

// The JSON document at `url`, or nothing when it is not served there.
async::Task<std::optional<Json>> fetch_json(std::string url) {
  http::HttpRequest req;
  req.url = std::move(url);
  req.headers.set("Accept", "application/json");
  req.headers.set("MCP-Protocol-Version", "2025-11-25");
  auto got = co_await send(std::move(req));
  // A failed request, a status outside 2xx and an unusable body all look the same to discover,
  // which then tries its next location.
  if (!got || got->status < 200 || got->status > 299) co_return std::nullopt;
  // With exceptions turned off, bad JSON yields a discarded value, which has to be tested before
  // use.
  auto j = Json::parse(got->body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) co_return std::nullopt;
  co_return j;
}

// RFC 8414 and OIDC discovery locations for an issuer, path inserted after the
// well-known prefix first.
std::vector<std::string> metadata_locations(const std::string& issuer) {
  auto u = boost::urls::parse_uri(issuer);
  // An issuer that is not a URL gives no locations, which leads discover to its fallback
  // endpoints.
  if (!u) return {};
  const std::string origin = origin_of(*u);
  std::string path(u->encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Without a path, inserting it and appending it give the same address, so two candidates are
  // enough.
  if (path.empty()) {
    return {origin + "/.well-known/oauth-authorization-server", origin + "/.well-known/openid-configuration"};
  }
  // For an issuer with path /t1 the candidates end in oauth-authorization-server/t1,
  // openid-configuration/t1 and, with the path in front, /t1/.well-known/openid-configuration.
  return {origin + "/.well-known/oauth-authorization-server" + path, origin + "/.well-known/openid-configuration" + path,
          origin + path + "/.well-known/openid-configuration"};
}

// How the token endpoint learns who the client is.
void authenticate_client(http::HttpRequest& req, std::vector<std::pair<std::string, std::string>>& form,
                         const std::string& client_id, const std::optional<std::string>& secret,
                         const AuthorizationServerMetadata& m) {
  const auto& methods = m.token_endpoint_auth_methods_supported;
  // A server that lists no methods gets HTTP Basic, the default that RFC 8414 gives for an absent
  // list.
  if (secret && (!methods || contains(methods, "client_secret_basic"))) {
    // Both halves are escaped before they are joined, so a colon inside the id cannot be taken for
    // the separator: a:b becomes a%3Ab.
    const std::string pair = http::form_escape(client_id) + ":" + http::form_escape(*secret);
    req.headers.set("Authorization", "Basic " + base64_encode(pair));
    return;
  }
  // Without Basic the id has to travel in the form. The secret joins it only when the server lists
  // client_secret_post; otherwise the request carries the id alone.
  form.emplace_back("client_id", client_id);
  if (secret && contains(methods, "client_secret_post")) form.emplace_back("client_secret", *secret);
}

// Shared by the code exchange and the refresh. The form is taken by value because the client's own
// fields may be added to it.
async::Task<std::expected<TokenResponse, std::string>> token_request(
    const AuthorizationServerMetadata& m, std::vector<std::pair<std::string, std::string>> form,
    const std::string& client_id, const std::optional<std::string>& secret) {
  http::HttpRequest req;
  req.method = "POST";
  req.url = m.token_endpoint;
  req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.set("Accept", "application/json");
  // Has to run before the form is encoded, since it may append client_id and client_secret to it.
  authenticate_client(req, form, client_id, secret, m);
  req.body = http::form_encode(form);
  TOVAN_CO_TRY(auto got, co_await send(std::move(req)));
  if (got.status < 200 || got.status > 299) {
    co_return std::unexpected(fmt::format("HTTP {}: {}", got.status, got.body));
  }
  auto j = Json::parse(got.body, nullptr, false);
  if (j.is_discarded()) co_return std::unexpected(std::string("the token response is not JSON"));
  TOVAN_CO_TRY(auto token, TokenResponse::from_json(j));
  co_return std::move(token);
}

}  // namespace

// Walks the header once with a single index, reading key=value pairs separated by spaces or
// commas. Keys are matched without regard to case, unknown ones are skipped, and a repeated key
// keeps its last value.
WwwAuthenticate parse_www_authenticate(std::string_view h) {
  WwwAuthenticate out;
  std::size_t i = 0;
  auto skip = [&](std::string_view set) {
    while (i < h.size() && set.find(h[i]) != std::string_view::npos) ++i;
  };
  // The scheme word, when the first token is not a parameter.
  skip(" \t,");
  {
    // Looks ahead without moving i. In "Bearer scope=x" the first word ends at a space, so it is
    // skipped as the scheme; in "scope=x" it ends at the equals sign, so i stays and the loop
    // reads it as a parameter.
    std::size_t j = i;
    while (j < h.size() && h[j] != ' ' && h[j] != '=' && h[j] != ',') ++j;
    if (j >= h.size() || h[j] != '=') i = j;
  }
  while (i < h.size()) {
    skip(" \t,");
    std::size_t start = i;
    while (i < h.size() && h[i] != '=' && h[i] != ' ' && h[i] != ',') ++i;
    std::string key = lower(std::string(h.substr(start, i - start)));
    skip(" \t");
    // A word with no equals sign after it, such as a second scheme name, is passed over.
    if (i >= h.size() || h[i] != '=') continue;
    ++i;
    skip(" \t");
    std::string value;
    // A quoted value may hold spaces and commas, which a scope list needs; an unquoted one ends at
    // the first of either.
    if (i < h.size() && h[i] == '"') {
      ++i;
      while (i < h.size() && h[i] != '"') {
        // A backslash is dropped and the character after it is taken literally, so an escaped
        // quote does not end the value.
        if (h[i] == '\\' && i + 1 < h.size()) ++i;
        value += h[i++];
      }
      // Steps over the closing quote. If the quote was never closed, i ends one past the length,
      // which the bounds tests before each read allow for.
      ++i;
    } else {
      while (i < h.size() && h[i] != ',' && h[i] != ' ') value += h[i++];
    }
    if (key == "resource_metadata") out.resource_metadata = value;
    if (key == "scope") out.scope = value;
    if (key == "error") out.error = value;
    if (key == "error_description") out.error_description = value;
  }
  return out;
}

// Tolerant by design of its helpers: a member of the wrong type counts as absent. A missing
// authorization or token endpoint becomes an empty string, which discover refuses.
AuthorizationServerMetadata AuthorizationServerMetadata::from_json(const Json& j) {
  AuthorizationServerMetadata m;
  m.issuer = text_member(j, "issuer");
  m.authorization_endpoint = text_member(j, "authorization_endpoint").value_or("");
  m.token_endpoint = text_member(j, "token_endpoint").value_or("");
  m.registration_endpoint = text_member(j, "registration_endpoint");
  m.response_types_supported = string_list(j, "response_types_supported");
  m.code_challenge_methods_supported = string_list(j, "code_challenge_methods_supported");
  m.token_endpoint_auth_methods_supported = string_list(j, "token_endpoint_auth_methods_supported");
  m.scopes_supported = string_list(j, "scopes_supported");
  // Only a JSON boolean true sets a flag; the string "true" or the number 1 leaves it false.
  auto flag = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  m.client_id_metadata_document_supported = flag("client_id_metadata_document_supported");
  m.authorization_response_iss_parameter_supported = flag("authorization_response_iss_parameter_supported");
  return m;
}

// Compares scheme and host without regard to case, and the port after defaults are filled in. A
// URL that does not parse shares an origin with nothing, not even itself.
bool same_origin(const std::string& a, const std::string& b) {
  auto ua = boost::urls::parse_uri(a);
  auto ub = boost::urls::parse_uri(b);
  if (!ua || !ub) return false;
  return lower(std::string(ua->scheme())) == lower(std::string(ub->scheme())) &&
         lower(std::string(ua->encoded_host())) == lower(std::string(ub->encoded_host())) &&
         port_of(*ua) == port_of(*ub);
}

// The resource covers the server when the origins match and its path equals the server's path or
// is a parent of it on a segment boundary.
std::expected<void, std::string> check_resource(const std::string& resource, const std::string& server_url) {
  auto r = boost::urls::parse_uri(resource);
  if (!r) return std::unexpected(std::string("Protected resource metadata resource field is not a valid URL"));
  if (r->has_fragment()) {
    return std::unexpected(
        std::string("Protected resource metadata resource does not permit fragment in URL as specified by RFC 8707"));
  }
  const std::string mismatch =
      "Protected resource metadata resource mismatch: reference '" + server_url + "', permitted '" + resource + "'";
  // Comes after the fragment test, so a resource with a fragment is refused even when it equals
  // the server URL.
  if (resource == server_url) return {};
  auto s = boost::urls::parse_uri(server_url);
  if (!s || !same_origin(resource, server_url)) return std::unexpected(mismatch);
  const std::string rp = path_of(*r);
  const std::string sp = path_of(*s);
  if (rp == sp) return {};
  if (!sp.starts_with(rp)) return std::unexpected(mismatch);
  // Equal paths have already returned, so sp is longer than rp and the index is in range. /mcp
  // covers /mcp/v1 but not /mcpx, where the next character is x.
  if (rp.back() == '/' || sp[rp.size()] == '/') return {};
  return std::unexpected(mismatch);
}

// Works in two stages: protected resource metadata names the authorization server, whose own
// metadata then gives the endpoints. If the first stage finds nothing, the server's own origin
// stands in as issuer; if the second finds nothing, fixed paths are used.
async::Task<std::expected<Discovery, std::string>> discover(std::string server_url,
                                                            std::optional<std::string> challenge) {
  auto server = boost::urls::parse_uri(server_url);
  if (!server) co_return std::unexpected("URL parse error: " + server.error().message());
  const std::string origin = origin_of(*server);
  std::vector<std::string> locations;
  if (challenge) {
    auto parsed = parse_www_authenticate(*challenge);
    // The challenge's metadata address is used only on the server's own origin; otherwise it is
    // ignored and the well-known places are tried.
    if (parsed.resource_metadata && !parsed.resource_metadata->empty() &&
        same_origin(*parsed.resource_metadata, server_url)) {
      locations.push_back(*parsed.resource_metadata);
    }
  }
  std::string path(server->encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  // The place specific to this path comes before the root one, because one host may serve several
  // resources and the first document found decides.
  if (!path.empty()) locations.push_back(origin + "/.well-known/oauth-protected-resource" + path);
  locations.push_back(origin + "/.well-known/oauth-protected-resource");

  Discovery d;
  d.resource = server_url;
  std::string issuer = origin;
  for (const auto& location : locations) {
    auto prm = co_await fetch_json(location);
    if (!prm) continue;
    auto resource = prm->find("resource");
    if (resource == prm->end() || !resource->is_string()) {
      // A document that was found but is unusable ends discovery with an error; only a missing one
      // leads on to the next location.
      co_return std::unexpected(std::string("Metadata error: Protected resource metadata missing required resource field"));
    }
    auto covered = check_resource(resource->get<std::string>(), server_url);
    if (!covered) co_return std::unexpected("Metadata error: " + covered.error());
    d.resource = resource->get<std::string>();
    d.resource_scopes = string_list(*prm, "scopes_supported");
    if (auto servers = string_list(*prm, "authorization_servers"); servers && !servers->empty()) {
      // When several authorization servers are listed, the first is used and the others are not
      // tried.
      issuer = servers->front();
    }
    break;
  }
  for (const auto& location : metadata_locations(issuer)) {
    auto meta = co_await fetch_json(location);
    if (!meta) continue;
    d.metadata = AuthorizationServerMetadata::from_json(*meta);
    // Both endpoints are needed later, one for the browser and one for the token request, so
    // incomplete metadata stops here.
    if (d.metadata.authorization_endpoint.empty() || d.metadata.token_endpoint.empty()) {
      co_return std::unexpected(std::string("Metadata error: authorization server metadata lacks its endpoints"));
    }
    // The browser is sent there: only a web address, never a file or another scheme.
    if (!os::is_web_url(d.metadata.authorization_endpoint)) {
      co_return std::unexpected("Metadata error: the authorization endpoint is not an http or https URL: " +
                                base::visible_controls(d.metadata.authorization_endpoint));
    }
    co_return d;
  }
  log::info(kLogTarget, "falling back to legacy OAuth endpoints derived from the base URL");
  // The paths hang off the issuer's origin, dropping any path it had. The metadata's issuer stays
  // unset, so handle_callback will refuse a redirect that carries an iss parameter.
  auto base = boost::urls::parse_uri(issuer);
  const std::string root = base ? origin_of(*base) : origin;
  d.metadata.authorization_endpoint = root + "/authorize";
  d.metadata.token_endpoint = root + "/token";
  d.metadata.registration_endpoint = root + "/register";
  co_return d;
}

void AuthorizationManager::attach_store(std::shared_ptr<ConfigCredentialStore> store) {
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
}

void AuthorizationManager::configure_client(std::string client_id, std::optional<std::string> client_secret) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  client_secret_ = std::move(client_secret);
}

void AuthorizationManager::set_discovery(Discovery discovery) {
  std::lock_guard lock(mutex_);
  discovery_ = std::move(discovery);
}

// Replaces client and token together and counts the token's lifetime from now. Nothing is written
// to the store.
void AuthorizationManager::set_tokens(std::string client_id, std::optional<std::string> client_secret,
                                      TokenResponse token) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  client_secret_ = std::move(client_secret);
  token_ = std::move(token);
  received_at_ = unix_now();
}

std::vector<std::string> AuthorizationManager::current_scopes() const {
  std::lock_guard lock(mutex_);
  if (token_ && token_->scope) return *token_->scope;
  return {};
}

std::optional<TokenResponse> AuthorizationManager::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

// The mutex is let go before the network call, because a std::mutex must be unlocked by the thread
// that locked it and a coroutine may resume on another. Two callers may therefore both discover,
// and the later result stands.
async::Task<std::expected<void, std::string>> AuthorizationManager::ensure_discovery() {
  {
    std::lock_guard lock(mutex_);
    if (discovery_) co_return std::expected<void, std::string>{};
  }
  TOVAN_CO_TRY(auto found, co_await discover(server_url_, std::nullopt));
  set_discovery(std::move(found));
  co_return std::expected<void, std::string>{};
}

// Returns true only when a stored token was taken over. No store, no stored token or a changed
// issuer gives false, meaning a new sign-in is needed; failed discovery or a failed write to the
// store is an error.
async::Task<std::expected<bool, std::string>> AuthorizationManager::restore_from_store() {
  std::shared_ptr<ConfigCredentialStore> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  if (!store) co_return false;
  auto stored = store->load();
  if (!stored || !stored->token_response) co_return false;
  TOVAN_CO_TRY_VOID(co_await ensure_discovery());
  std::optional<std::string> current;
  {
    std::lock_guard lock(mutex_);
    current = discovery_->metadata.issuer;
  }
  // A change is seen only when both issuers are known; a record without one is accepted as it is.
  if (stored->issuer && current && *stored->issuer != *current) {
    auto id = boost::urls::parse_uri(stored->client_id);
    // An https URL with a real path has the form of a client-metadata document id, which is not
    // tied to a registration at one server. Other ids belong to the old issuer and are cleared
    // with the record.
    const bool portable = id && id->scheme() == "https" && id->has_authority() && !id->encoded_host().empty() &&
                          id->encoded_path() != "/" && !id->encoded_path().empty();
    if (portable) {
      warn_issuer_change("authorization server issuer changed; discarding tokens but keeping portable CIMD client ID",
                         *stored->issuer, *current);
      OAuthCredentials kept;
      kept.client_id = stored->client_id;
      // Recording the new issuer keeps the next restore from seeing the same change again.
      kept.issuer = current;
      auto saved = store->save(kept);
      if (!saved) co_return std::unexpected("Internal error: " + saved.error());
      configure_client(stored->client_id, std::nullopt);
      co_return false;
    }
    warn_issuer_change("authorization server issuer changed; clearing stored credentials bound to the previous issuer",
                       *stored->issuer, *current);
    auto cleared = store->clear();
    if (!cleared) co_return std::unexpected("Internal error: " + cleared.error());
    co_return false;
  }
  std::lock_guard lock(mutex_);
  client_id_ = stored->client_id;
  // The stored record has no field for a secret, so one configured earlier is dropped; calling
  // configure_client after the restore puts it back.
  client_secret_.reset();
  token_ = stored->token_response;
  // Without a recorded time the token counts as received now, and its full lifetime starts over.
  received_at_ = stored->token_received_at.value_or(unix_now());
  co_return true;
}

// Copies what it needs under the mutex, talks to the server without it, then stores the new token
// in memory and in the record. It takes no refresh lock itself; refresh_once adds that when a
// store is attached.
async::Task<std::expected<TokenResponse, std::string>> AuthorizationManager::refresh() {
  TOVAN_CO_TRY_VOID(co_await ensure_discovery());
  Discovery d;
  std::string client_id;
  std::optional<std::string> secret;
  std::optional<TokenResponse> old;
  std::shared_ptr<ConfigCredentialStore> store;
  {
    std::lock_guard lock(mutex_);
    d = *discovery_;
    client_id = client_id_;
    secret = client_secret_;
    old = token_;
    store = store_;
  }
  if (!old || !old->refresh_token) {
    co_return std::unexpected(std::string("OAuth token refresh failed: no refresh token is stored"));
  }
  std::vector<std::pair<std::string, std::string>> form{
      {"grant_type", "refresh_token"}, {"refresh_token", *old->refresh_token}, {"resource", d.resource}};
  auto token = co_await token_request(d.metadata, std::move(form), client_id, secret);
  if (!token) co_return std::unexpected("OAuth token refresh failed: " + token.error());
  // A server may keep the refresh token and not send it again.
  if (!token->refresh_token) token->refresh_token = old->refresh_token;
  {
    std::lock_guard lock(mutex_);
    token_ = *token;
    received_at_ = unix_now();
  }
  if (store) {
    auto stored = store->load();
    // Starts from the stored record so that its issuer survives, and its granted scopes too when
    // the answer names none.
    OAuthCredentials c = stored.value_or(OAuthCredentials{});
    c.client_id = client_id;
    c.token_response = *token;
    if (token->scope) c.granted_scopes = *token->scope;
    c.token_received_at = unix_now();
    // The new token is already held in memory at this point, so it stays in use even when the save
    // fails and an error is returned.
    auto saved = store->save(c);
    if (!saved) co_return std::unexpected("Internal error: " + saved.error());
  }
  co_return std::move(*token);
}

async::Task<std::expected<TokenResponse, std::string>> AuthorizationManager::refresh_once() {
  std::shared_ptr<ConfigCredentialStore> store;
  std::optional<TokenResponse> held;
  {
    std::lock_guard lock(mutex_);
    store = store_;
    // Taken before waiting for the lock, so that a token stored by someone else in the meantime
    // shows up as a difference.
    held = token_;
  }
  if (!store) co_return co_await refresh();
  // Held to the end: the lock keeps other programs from refreshing the same record at once.
  TOVAN_CO_TRY([[maybe_unused]] auto&& turn, co_await lock_refresh(store->name()));
  // Another process may have written the record since this one read it.
  config::Config::global().invalidate_secrets_cache();
  auto stored = store->load();
  // If this manager held token A and the record now holds B, another connection has refreshed, and
  // B is adopted without a request. If both are A, the refresh is still to be done.
  if (stored && stored->token_response && held && stored->token_response->access_token != held->access_token) {
    std::lock_guard lock(mutex_);
    token_ = stored->token_response;
    received_at_ = stored->token_received_at.value_or(unix_now());
    co_return *stored->token_response;
  }
  co_return co_await refresh();
}

// Only a token past its lifetime is refreshed here; the sign-in refreshes one that is
// about to expire before the connection starts.
bool AuthorizationManager::expired_locked() const {
  // The caller must hold mutex_. A token without a stated lifetime, or without a refresh token to
  // renew it, is not reported as expired.
  if (!token_ || !token_->expires_in || !token_->refresh_token) return false;
  const std::uint64_t now = unix_now();
  // The first test keeps the unsigned subtraction from wrapping when the clock has moved back.
  // Received at 1000 with a lifetime of 3600, the token expires at 4600; at 900 it still counts as
  // valid.
  return now >= received_at_ && now - received_at_ >= *token_->expires_in;
}

// Gives nullopt when no token is held, and otherwise a header even if the refresh fails.
async::Task<std::optional<std::string>> AuthorizationManager::authorization_header() {
  bool stale = false;
  {
    std::lock_guard lock(mutex_);
    if (!token_) co_return std::nullopt;
    stale = expired_locked();
  }
  if (stale) {
    // Requests that find the token expired queue here; unlike mutex_, this lock may be held across
    // a co_await.
    auto guard = co_await refresh_lock_.lock();
    bool still = false;
    {
      std::lock_guard lock(mutex_);
      // Checked again after the wait, because the request ahead in the queue may have refreshed
      // already, and a second refresh would spend the new refresh token.
      still = expired_locked();
    }
    if (still) {
      auto refreshed = co_await refresh_once();
      // A failed refresh is logged and the old token is sent, leaving the server to accept or
      // refuse it.
      if (!refreshed) warn("token refresh before a request failed: " + refreshed.error());
    }
  }
  std::lock_guard lock(mutex_);
  co_return "Bearer " + token_->access_token;
}

AuthorizationState::AuthorizationState(std::string server_url) : server_url_(std::move(server_url)) {}

// Runs discovery, settles scopes and client identity, checks what the server supports and builds
// the URL. The phase changes only at the end, so after a failure the same object can be started
// again.
async::Task<std::expected<void, std::string>> AuthorizationState::start_authorization(AuthorizationOptions options) {
  if (phase_ != Phase::unauthorized) co_return std::unexpected(std::string("Internal error: Already in session state"));
  TOVAN_CO_TRY(auto found, co_await discover(server_url_, options.challenge));
  discovery_ = std::move(found);
  const auto& m = discovery_->metadata;
  redirect_uri_ = options.redirect_uri;

  std::vector<std::string> scopes = options.scopes;
  // Scopes are taken from the first source that has any: the caller, then the challenge, then the
  // resource metadata. If all are empty, the scope parameter is left out.
  if (scopes.empty()) {
    if (options.challenge) {
      if (auto s = parse_www_authenticate(*options.challenge).scope) scopes = split_scopes(*s);
    }
    if (scopes.empty() && discovery_->resource_scopes) scopes = *discovery_->resource_scopes;
  }

  // Identity is chosen in order: a given client id, then a metadata document URL if the server
  // supports those, then dynamic registration.
  if (options.client_id) {
    client_id_ = *options.client_id;
    client_secret_ = options.client_secret;
  } else if (options.client_metadata_url && m.client_id_metadata_document_supported) {
    const std::string& url = *options.client_metadata_url;
    auto u = boost::urls::parse_uri(url);
    const bool valid = u && u->scheme() == "https" && !u->encoded_host().empty() && u->encoded_path() != "/" &&
                       !u->encoded_path().empty();
    if (!valid) {
      co_return std::unexpected(
          "Registration failed: client_metadata_url must be a valid HTTPS URL with a non-root pathname, got: " + url);
    }
    // The document's URL is itself the client id, so nothing is registered.
    client_id_ = url;
  } else {
    if (!m.registration_endpoint) {
      co_return std::unexpected(std::string("Registration failed: Dynamic client registration not supported"));
    }
    Json body = Json::object();
    body["client_name"] = options.client_name.value_or("tovan");
    body["redirect_uris"] = Json::array({redirect_uri_});
    body["grant_types"] = Json::array({"authorization_code", "refresh_token"});
    // Registers as a public client, which proves itself through PKCE instead of a secret.
    body["token_endpoint_auth_method"] = "none";
    body["response_types"] = Json::array({"code"});
    if (!scopes.empty()) body["scope"] = join_scopes(scopes);
    body["application_type"] = options.application_type.value_or("native");
    http::HttpRequest req;
    req.method = "POST";
    req.url = *m.registration_endpoint;
    req.headers.set("Content-Type", "application/json");
    req.headers.set("Accept", "application/json");
    req.body = body.dump();
    auto got = co_await send(std::move(req));
    if (!got) co_return std::unexpected("Registration failed: " + got.error());
    if (got->status < 200 || got->status > 299) {
      co_return std::unexpected(fmt::format("Registration failed: HTTP {}: {}", got->status, got->body));
    }
    auto answer = Json::parse(got->body, nullptr, false);
    auto id = answer.is_object() ? text_member(answer, "client_id") : std::nullopt;
    if (!id) co_return std::unexpected(std::string("Registration failed: the answer holds no client_id"));
    client_id_ = *id;
    // A server may issue a secret all the same; it is kept and used for the token request.
    client_secret_ = text_member(answer, "client_secret");
  }

  // A list without S256 is refused, while an absent list is only logged, since it says nothing
  // either way.
  if (m.code_challenge_methods_supported) {
    if (!contains(m.code_challenge_methods_supported, "S256")) {
      co_return std::unexpected(
          std::string("Authorization server does not support the required PKCE code challenge method (S256)"));
    }
  } else {
    log::info(kLogTarget, "authorization server metadata omits code_challenge_methods_supported; proceeding with an S256 "
                      "challenge anyway");
  }
  if (m.response_types_supported && !contains(m.response_types_supported, "code")) {
    co_return std::unexpected(std::string("OAuth authorization failed: the authorization server does not offer the "
                                          "code response type"));
  }
  auto pkce = provider_registry::huggingface_auth::generate_pkce();
  if (!pkce) co_return std::unexpected("Internal error: " + pkce.error().message());

  std::vector<std::pair<std::string, std::string>> query{{"response_type", "code"},
                                                         {"client_id", client_id_},
                                                         {"redirect_uri", redirect_uri_}};
  if (!scopes.empty()) query.emplace_back("scope", join_scopes(scopes));
  query.emplace_back("state", pkce->state);
  query.emplace_back("code_challenge", pkce->challenge);
  query.emplace_back("code_challenge_method", "S256");
  query.emplace_back("resource", discovery_->resource);
  // An endpoint that already has a query is extended with an ampersand, so its own parameters are
  // kept.
  url_ = m.authorization_endpoint + (m.authorization_endpoint.find('?') == std::string::npos ? "?" : "&") +
         http::form_encode(query);
  // Filed under the state value, which the redirect must bring back. The verifier stays here and
  // goes out with the code exchange, while the URL carries only its challenge.
  pending_[pkce->state] = Pending{pkce->verifier, pkce->state, unix_now(), m.issuer,
                                  m.authorization_response_iss_parameter_supported};
  phase_ = Phase::pending;
  co_return std::expected<void, std::string>{};
}

std::expected<std::string, std::string> AuthorizationState::authorization_url() const {
  if (phase_ == Phase::unauthorized) return std::unexpected(std::string("Internal error: Not in session state"));
  if (phase_ == Phase::authorized) return std::unexpected(std::string("Internal error: Already authorized"));
  return url_;
}

// Checks the redirect in order (code and state present, attempt pending, state known, issuer as
// expected) before the code is sent to the token endpoint.
async::Task<std::expected<void, std::string>> AuthorizationState::handle_callback(std::string callback) {
  auto parsed = boost::urls::parse_uri(callback);
  if (!parsed) co_return std::unexpected("URL parse error: " + parsed.error().message());
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> iss;
  // The first occurrence of each parameter wins. One without a value is read as an empty string,
  // so it counts as present.
  for (auto p : parsed->params()) {
    if (p.key == "code" && !code) code = p.has_value ? p.value : std::string();
    if (p.key == "state" && !state) state = p.has_value ? p.value : std::string();
    if (p.key == "iss" && !iss) iss = p.has_value ? p.value : std::string();
  }
  if (!code) co_return std::unexpected(std::string("OAuth authorization failed: Authorization callback missing code"));
  if (!state) co_return std::unexpected(std::string("OAuth authorization failed: Authorization callback missing state"));
  if (phase_ == Phase::unauthorized) co_return std::unexpected(std::string("Internal error: Not in session state"));
  if (phase_ == Phase::authorized) co_return std::unexpected(std::string("Internal error: Already authorized"));
  auto it = pending_.find(*state);
  if (it == pending_.end()) co_return std::unexpected(std::string("Internal error: Authorization state not found"));
  // A copy, because erasing the map entry below would leave a reference dangling.
  const Pending pending = it->second;
  if (pending.expected_issuer) {
    // An issuer that was sent must match even if the server did not announce the parameter; a
    // missing one is refused only if it did.
    if (iss && *iss != *pending.expected_issuer) {
      co_return std::unexpected("Authorization server issuer mismatch: expected " + *pending.expected_issuer +
                                ", received " + *iss);
    }
    if (!iss && pending.issuer_required) {
      co_return std::unexpected("Authorization server response missing required issuer: expected " +
                                *pending.expected_issuer);
    }
  } else if (iss || pending.issuer_required) {
    co_return std::unexpected(std::string(
        "OAuth authorization failed: Authorization callback issuer cannot be validated because expected issuer was "
        "not recorded"));
  }
  // Removed before the exchange, so a state works once. After a failed exchange, the same callback
  // is answered with "Authorization state not found".
  pending_.erase(it);
  // The redirect URI must be the one sent in the authorization request, and the verifier must fit
  // its challenge, or the server refuses the code.
  std::vector<std::pair<std::string, std::string>> form{{"grant_type", "authorization_code"},
                                                        {"code", *code},
                                                        {"redirect_uri", redirect_uri_},
                                                        {"code_verifier", pending.verifier},
                                                        {"resource", discovery_->resource}};
  auto token = co_await token_request(discovery_->metadata, std::move(form), client_id_, client_secret_);
  if (!token) co_return std::unexpected("OAuth token exchange failed: " + token.error());
  token_ = std::move(*token);
  phase_ = Phase::authorized;
  co_return std::expected<void, std::string>{};
}

// Skips the browser steps and goes straight to authorized. No discovery is done, so the manager
// made from this state runs its own when first needed.
void AuthorizationState::set_credentials(std::string client_id, TokenResponse token) {
  client_id_ = std::move(client_id);
  token_ = std::move(token);
  phase_ = Phase::authorized;
}

std::expected<AuthorizationState::Credentials, std::string> AuthorizationState::credentials() const {
  if (phase_ != Phase::authorized || !token_) return std::unexpected(std::string("Internal error: Not authorized"));
  return Credentials{client_id_, *token_};
}

// Gives null unless authorized. The manager receives copies, including the discovery so that a
// refresh need not repeat it; a store has to be attached separately for tokens to be saved.
std::shared_ptr<AuthorizationManager> AuthorizationState::into_manager() {
  if (phase_ != Phase::authorized || !token_) return nullptr;
  auto manager = std::make_shared<AuthorizationManager>(server_url_);
  if (discovery_) manager->set_discovery(*discovery_);
  manager->set_tokens(client_id_, client_secret_, *token_);
  return manager;
}

}  // namespace tovan::mcp_oauth
