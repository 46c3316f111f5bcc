/*
 * Obtains an authorization manager for an MCP server, reusing stored credentials where they still
 * fit and running an OAuth authorization where they do not. The main path restores the stored
 * record, compares client and scopes, and refreshes the token if it is due. A challenge, a
 * mismatch or a failed refresh leads to a fresh authorization, which opens the callback server,
 * gets the redirect from a browser or an automatic request, completes the exchange and saves the
 * new record. Stored data is keyed by server name, so separate store objects with the same name
 * stand for the same record. Two small adapters at the end offer this to the extension manager.
 */
#include "tovan/mcp_oauth/mcp_oauth_flow.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/log/log.hpp"
#include "tovan/mcp_oauth/callback_server.hpp"
#include "tovan/mcp_oauth/log_target.hpp"
#include "tovan/os/browser.hpp"

namespace tovan::mcp_oauth {

namespace {

void warn(const std::string& text) { log::warn(kLogTarget, text, {{"message", text}}); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A given value wins even when it is an empty string; the environment is read only when nothing
// was given.
std::optional<std::string> setting(const std::optional<std::string>& given, const char* variable) {
  return given ? given : env_text(variable);
}

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

using Flow = std::expected<std::shared_ptr<AuthorizationManager>, std::string>;

// Inputs of one fresh authorization, owned by value so they outlive the suspensions of the
// coroutines they are passed to. previous_granted is empty when no credentials were stored.
struct Run {
  std::string server_url;
  std::string name;
  std::optional<McpOAuthClientConfig> client;
  std::optional<std::string> challenge;
  ClientSettings given;
  std::shared_ptr<ConfigCredentialStore> store;
  std::vector<std::string> previous_granted;
};

// Runs the whole authorization from listener to saved record. The callback server comes first
// because the redirect address contains its port, and the authorization request has to carry that
// address.
async::Task<Flow> fresh_authorization(Run run) {
  TOVAN_CO_TRY(auto server, co_await OAuthCallbackServer::start(run.name, oauth_callback_port()));
  // Every way out below stops the listener before it returns.
  AuthorizationState state(run.server_url);
  const std::string redirect = (server)->redirect_uri();
  auto options =
      authorization_options(redirect, run.client, run.challenge, run.server_url, run.previous_granted, run.given);
  auto started = co_await state.start_authorization(std::move(options));
  if (!started) {
    co_await (server)->stop();
    co_return std::unexpected(started.error());
  }
  auto url = state.authorization_url();
  if (!url) {
    co_await (server)->stop();
    co_return std::unexpected(url.error());
  }
  std::expected<std::string, std::string> callback;
  // Only the presence of the variable counts, so an empty value also selects the automatic path.
  // On that path the listener receives no request; it merely supplies the redirect address.
  if (std::getenv("TOVAN_OAUTH_AUTOMATIC_CALLBACK") != nullptr) {
    callback = co_await automatic_callback(*url, redirect);
  } else {
    show_manual_authorization_prompt(run.name, *url);
    // A browser that fails to open is only a warning, since the prompt has already shown the
    // address and the wait can still succeed.
    if (auto opened = os::open_web_url(*url); !opened) {
      warn(fmt::format("[OAuth:{}] Failed to open browser automatically: {}", run.name, opened.error().display()));
    }
    callback = co_await (server)->wait(oauth_callback_timeout_secs(), *url);
  }
  // Stopped before the callback result is examined, so a timeout or a failed automatic request
  // releases the port too.
  co_await (server)->stop();
  TOVAN_CO_TRY_VOID(callback);
  TOVAN_CO_TRY_VOID(co_await state.handle_callback(std::move(*callback)));
  TOVAN_CO_TRY(auto credentials, state.credentials());
  auto manager = state.into_manager();
  if (!manager) co_return std::unexpected(std::string("Failed to get authorization manager"));
  OAuthCredentials record;
  record.client_id = credentials.client_id;
  record.token_response = credentials.token;
  // A token response may omit the scope when it equals what was asked for; the manager's current
  // scopes are recorded then.
  record.granted_scopes = credentials.token.scope ? *credentials.token.scope : manager->current_scopes();
  record.token_received_at = unix_now();
  // Stays nullopt without a client configuration, which differs from an empty list.
  // authorize_mcp_server reads it back on the next start to decide whether the configured scopes
  // have changed.
  std::optional<std::vector<std::string>> requested;
  if (run.client) requested = run.client->scopes;
  // Saved before the store is attached and the manager returned, so a failed save ends in an
  // error, not in a manager whose credentials would be gone at the next start.
  TOVAN_CO_TRY_VOID(run.store->save_persisted(record, requested));
  manager->attach_store(std::make_shared<ConfigCredentialStore>(run.name));
  co_return manager;
}

// Failing to clear is not fatal, because a successful authorization saves a new record anyway. The
// scopes in run.previous_granted were copied earlier and survive the clearing.
async::Task<Flow> clear_then_fresh(Run run) {
  if (auto cleared = run.store->clear(); !cleared) {
    warn(fmt::format("[OAuth:{}] error clearing bad credentials: {}", run.name, cleared.error()));
  }
  co_return co_await fresh_authorization(std::move(run));
}

// Adapts authorize_mcp_server to the extension manager's interface. Without settings the client
// stays empty, which makes that function look for one in the given settings and the environment.
class McpOAuthFlow final : public extension_manager::OAuthFlow {
public:
  explicit McpOAuthFlow(ClientSettings given) : given_(std::move(given)) {}

  async::Task<std::expected<std::shared_ptr<extension_manager::OAuthAuthorization>, extension_manager::OAuthError>>
  authorize(std::optional<std::string> challenge, std::string uri, std::string name,
            std::optional<extension_manager::McpOAuthSettings> settings) override {
    std::optional<McpOAuthClientConfig> client;
    if (settings) client = McpOAuthClientConfig{settings->client_id, settings->scopes, settings->client_secret};
    auto done = co_await authorize_mcp_server(std::move(uri), std::move(name), std::move(client), std::move(challenge),
                                              given_);
    if (!done) co_return std::unexpected(extension_manager::OAuthError{done.error(), {}});
    co_return std::shared_ptr<extension_manager::OAuthAuthorization>(std::move(*done));
  }

private:
  ClientSettings given_;
};

// Both operations finish without suspending. load reports only whether a record can be read, not
// whether its token is still valid.
class StoredCredentials final : public extension_manager::OAuthCredentialStore {
public:
  explicit StoredCredentials(std::string name) : store_(std::move(name)) {}
  async::Task<std::expected<bool, std::string>> load() override { co_return store_.load().has_value(); }
  async::Task<std::expected<void, std::string>> clear() override { co_return store_.clear(); }

private:
  ConfigCredentialStore store_;
};

}  // namespace

// The client id decides: without one there is no configuration, and a secret alone is ignored.
// Scopes are left empty.
std::optional<McpOAuthClientConfig> client_config_from_env(const ClientSettings& given) {
  auto id = setting(given.client_id, "TOVAN_MCP_OAUTH_CLIENT_ID");
  if (!id) return std::nullopt;
  return McpOAuthClientConfig{*id, {}, setting(given.client_secret, "TOVAN_MCP_OAUTH_CLIENT_SECRET")};
}

std::string default_client_metadata_url() { return "https://tovan.dev/oauth/client-metadata.json"; }

// Builds the request options. A configured client supplies its id and secret; otherwise a metadata
// URL identifies the application. With a challenge, the scopes become a union in the order stored,
// configured, challenged: stored {read}, configured {read, write} and a challenge for "admin
// write" give {read, write, admin}. Without a challenge, stored scopes are not used.
AuthorizationOptions authorization_options(const std::string& redirect_uri,
                                           const std::optional<McpOAuthClientConfig>& client,
                                           const std::optional<std::string>& challenge, const std::string& server_url,
                                           const std::vector<std::string>& stored_scopes, const ClientSettings& given) {
  AuthorizationOptions o;
  o.redirect_uri = redirect_uri;
  o.client_name = "tovan";
  if (client) {
    o.client_id = client->client_id;
    o.client_secret = client->client_secret;
    if (!client->scopes.empty()) o.scopes = client->scopes;
  } else {
    o.client_metadata_url =
        setting(given.client_metadata_url, "TOVAN_MCP_OAUTH_CLIENT_METADATA_URL").value_or(default_client_metadata_url());
  }
  if (challenge) {
    // Starting from the scopes already granted keeps the new token from covering only what the
    // challenge names.
    std::vector<std::string> merged = stored_scopes;
    if (client) merged.insert(merged.end(), client->scopes.begin(), client->scopes.end());
    // The challenge's own scopes count only when the server address parses as an absolute URI; the
    // stored and configured ones are merged regardless.
    if (boost::urls::parse_uri(server_url)) {
      if (auto s = parse_www_authenticate(*challenge).scope) {
        auto words = split_scopes(*s);
        merged.insert(merged.end(), words.begin(), words.end());
      }
    }
    // A linear search keeps the first occurrence of each scope in its place, which sorting would
    // not.
    std::vector<std::string> unique;
    for (auto& s : merged) {
      if (std::find(unique.begin(), unique.end(), s) == unique.end()) unique.push_back(std::move(s));
    }
    // Replaces the configured scopes set above, which the union already contains. An empty union
    // leaves o.scopes as it was.
    if (!unique.empty()) o.scopes = std::move(unique);
    o.challenge = challenge;
  }
  return o;
}

// Stands in for the browser: requests the authorization URL and returns the address it redirects
// to, provided that address is the expected callback. The callback itself is never requested.
async::Task<std::expected<std::string, std::string>> automatic_callback(std::string authorization_url,
                                                                        std::string redirect_uri) {
  http::ClientOptions options;
  // With no redirects followed, the Location header can be read from the first response.
  options.redirects.max_redirects = 0;
  TOVAN_CO_TRY(auto client, http::HttpClient::create(std::move(options)));
  http::HttpRequest req;
  req.url = authorization_url;
  req.timeout = std::chrono::seconds(60);
  auto sent = co_await (client)->send(std::move(req));
  if (!sent) co_return std::unexpected(sent.error().display_without_url());
  auto location = sent->headers.get("Location");
  if (!location) co_return std::unexpected(std::string("authorization response did not include Location"));
  // Accepts printable ASCII and tab only. Other control bytes, DEL and anything from 0x80 up, such
  // as the bytes of a UTF-8 accented letter, end the flow with an error.
  for (unsigned char c : *location) {
    if ((c < 0x20 && c != '\t') || c >= 0x7F) {
      co_return std::unexpected(std::string("failed to convert header to a str"));
    }
  }
  // parse_uri needs a scheme, so a relative Location such as /oauth_callback?code=a fails here.
  auto got = boost::urls::parse_uri(*location);
  if (!got) co_return std::unexpected("URL parse error: " + got.error().message());
  auto want = boost::urls::parse_uri(redirect_uri);
  if (!want) co_return std::unexpected("URL parse error: " + want.error().message());
  const auto port = [](const boost::urls::url_view& u) {
    return u.has_port() ? u.port_number() : default_port(u.scheme());
  };
  if (got->scheme() != want->scheme() || got->encoded_host() != want->encoded_host() || port(*got) != port(*want) ||
      got->encoded_path() != want->encoded_path()) {
    co_return std::unexpected(std::string("authorization response redirected to an unexpected callback URI"));
  }
  // got is only a view into the header text, so an owning copy is made before the scheme is
  // normalized and the string returned.
  boost::urls::url normal(*got);
  normal.normalize_scheme();
  co_return std::string(normal.buffer());
}

// Tries the cheapest route first: the stored token as it is, then a refresh, then a full
// authorization. An explicit client takes precedence over the one from settings or environment.
async::Task<std::expected<std::shared_ptr<AuthorizationManager>, std::string>> authorize_mcp_server(
    std::string server_url, std::string name, std::optional<McpOAuthClientConfig> client,
    std::optional<std::string> challenge, ClientSettings given) {
  if (!client) client = client_config_from_env(given);
  auto manager = std::make_shared<AuthorizationManager>(server_url);
  manager->attach_store(std::make_shared<ConfigCredentialStore>(name));
  auto store = std::make_shared<ConfigCredentialStore>(name);
  // Read before restoring and refreshing, so the later comparisons and the scope fallback use the
  // record as it was found.
  const auto snapshot = store->load();
  const auto persisted = store->load_persisted();
  const auto requested = persisted ? persisted->requested_scopes : std::nullopt;
  // The arguments are copied, not moved, because the reuse path below still needs them. run itself
  // is moved only in branches that return.
  Run run{server_url, name, client, challenge, given, store, snapshot ? snapshot->granted_scopes : std::vector<std::string>{}};

  TOVAN_CO_TRY(auto restored, co_await manager->restore_from_store());
  // A challenge forces a new authorization even when credentials were restored. The stored record
  // is not cleared on this branch; the new one is saved over it on success.
  if (!restored || challenge) co_return co_await fresh_authorization(std::move(run));
  if (!snapshot) co_return std::unexpected(std::string("OAuth credentials disappeared during startup"));
  // Tokens are bound to the client they were issued to, so a different configured id makes the
  // stored ones useless.
  const bool other_client = client && client->client_id != snapshot->client_id;
  if (other_client || scopes_need_reauthorization(client, requested, snapshot->granted_scopes)) {
    co_return co_await clear_then_fresh(std::move(run));
  }
  // Done before the refresh, because a client with a secret has to identify itself when it
  // exchanges a refresh token.
  if (client) manager->configure_client(client->client_id, client->client_secret);
  if (!token_needs_refresh(*snapshot)) co_return manager;

  auto refreshed = co_await manager->refresh_once();
  if (!refreshed) {
    warn(fmt::format("[OAuth:{}] Token refresh failed: {} - clearing stored credentials and falling back to browser auth",
                     name, refreshed.error()));
    co_return co_await clear_then_fresh(std::move(run));
  }
  TokenResponse token = std::move(*refreshed);
  // Changes only this local token. A true result means that it now differs from the one the
  // manager obtained, which is why the manager is rebuilt further down.
  const bool filled = fill_missing_token_scopes(token, run.previous_granted);
  // Loaded again to pick up the record written by the refresh. Only the token and the granted
  // scopes are replaced; the other fields stay as loaded.
  auto loaded = store->load();
  if (!loaded) co_return std::unexpected(std::string("OAuth refresh did not persist credentials"));
  loaded->token_response = token;
  loaded->granted_scopes = choose_granted_scopes(token.scope, run.previous_granted);
  // A configured client's scopes become the new requested set; without a client the earlier value
  // is carried over, so saving does not lose it.
  const auto requested_now = client ? std::optional<std::vector<std::string>>(client->scopes) : requested;
  TOVAN_CO_TRY_VOID(store->save_persisted(*loaded, requested_now));
  if (!filled) co_return manager;
  // Builds a second manager around the completed token. The configured client id and secret take
  // precedence over the stored id, and the store is attached again because the new manager does
  // not share the first one's.
  AuthorizationState rebuilt(server_url);
  rebuilt.set_credentials(loaded->client_id, token);
  auto again = rebuilt.into_manager();
  if (!again) co_return std::unexpected(std::string("Failed to restore OAuth authorization manager"));
  if (client) again->configure_client(client->client_id, client->client_secret);
  again->set_tokens(client ? client->client_id : loaded->client_id, client ? client->client_secret : std::nullopt,
                    token);
  again->attach_store(std::make_shared<ConfigCredentialStore>(name));
  co_return again;
}

// The settings are kept in the flow object and used for each authorize call made through it.
std::shared_ptr<extension_manager::OAuthFlow> make_mcp_oauth_flow(ClientSettings given) {
  return std::make_shared<McpOAuthFlow>(std::move(given));
}

std::shared_ptr<extension_manager::OAuthCredentialStore> stored_mcp_credentials(const std::string& name) {
  return std::make_shared<StoredCredentials>(name);
}

}  // namespace tovan::mcp_oauth
