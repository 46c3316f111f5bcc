/*
 * Connects to an MCP server over streamable HTTP, signs in through OAuth when the server asks for
 * it, and keeps requests working when it asks again later. connect_streamable_http tries stored
 * credentials, then a plain connection, then a sign-in, and sends each try through
 * connect_with_auth_manager. The resulting client is wrapped in a ReauthorizingClient, whose list,
 * call, read and prompt requests run through with_step_up_retry, which may sign in again and swap
 * the client. After the wrap, client_mutex_ guards client_ and retired_, params_mutex_ guards
 * params_, and step_up_lock_ lets one operation at a time sign in again.
 */
#include "tovan/extension_manager/streamable_http_extension.hpp"

#include <algorithm>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp_streamable_http/streamable_http_transport.hpp>

#include "tovan/base/try.hpp"

namespace tovan::extension_manager {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string ascii_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void warn(const std::string& text) { log::warn(kLogTarget, text, {{"message", text}}); }

// -32603 is the JSON-RPC code for an internal error.
mcp::ErrorObject internal_error(std::string message) {
  mcp::ErrorObject e;
  e.code = -32603;
  e.message = std::move(message);
  return e;
}

}  // namespace

// Joins the message and its causes in order, so "refresh failed" with the cause "timed out" reads
// "refresh failed: timed out".
std::string OAuthError::long_text() const {
  std::string out = message;
  for (const auto& c : causes) {
    out += ": " + c;
  }
  return out;
}

// Without a client id the result is an empty optional, meaning no client of its own was
// configured. A secret key or scopes given without one is a config error rather than being
// silently ignored.
ExtensionResult<std::optional<McpOAuthSettings>> oauth_client_settings(
    const std::optional<std::string>& client_id, const std::optional<std::string>& client_secret_key,
    const std::vector<std::string>& scopes, const EnvMap& env, const SecretSource& secrets) {
  if (!client_id) {
    if (client_secret_key) {
      return std::unexpected(ExtensionError::config("client_secret_key requires client_id"));
    }
    if (!scopes.empty()) {
      return std::unexpected(ExtensionError::config("scopes requires client_id"));
    }
    return std::optional<McpOAuthSettings>();
  }
  McpOAuthSettings settings;
  if (client_secret_key) {
    // The extension's environment wins; the secret store is asked only when the key is absent
    // there.
    if (auto it = env.find(*client_secret_key); it != env.end()) {
      settings.client_secret = it->second;
    } else {
      auto secret = secrets.get_secret(*client_secret_key);
      if (!secret) {
        return std::unexpected(ExtensionError::config(
            fmt::format("Failed to fetch secret '{}' from config: {}", *client_secret_key, secret.error())));
      }
      if (!secret->is_string()) {
        return std::unexpected(ExtensionError::config(fmt::format("Secret '{}' is not a string", *client_secret_key)));
      }
      settings.client_secret = secret->get<std::string>();
    }
  }
  // Only the client id goes through variable substitution; the secret and the scopes are used as
  // they stand.
  settings.client_id = substitute_env_vars(*client_id, env);
  settings.scopes = scopes;
  return std::optional<McpOAuthSettings>(std::move(settings));
}

// Stops at the first bad name or value, so a caller gets either every header or an error. The
// default user agent is set before the configured headers.
ExtensionResult<http::HeaderMap> build_default_headers(const std::map<std::string, std::string>& headers) {
  http::HeaderMap map;
  map.set("User-Agent", std::string(default_user_agent));
  for (const auto& [name, value] : headers) {
    if (!http::valid_header_name(name)) {
      return std::unexpected(ExtensionError::config("invalid header: " + name));
    }
    // The error names the header but leaves out its value, which may be a credential.
    if (!http::valid_header_value(value)) {
      return std::unexpected(ExtensionError::config("invalid header value: " + name));
    }
    map.set(name, value);
  }
  return map;
}

// For HTTP errors the message must equal one of the transport's two constants or begin with the
// 401 or 403 text. For other kinds the phrases may stand anywhere in the displayed error, since
// there they can be wrapped in more text.
bool is_auth_required_error(const mcp::ServiceError& e) {
  const auto* t = e.transport_error();
  if (t == nullptr) {
    return false;
  }
  if (t->kind == mcp::TransportError::Kind::http) {
    const std::string& m = t->message;
    if (m == mcp_streamable_http::StreamableHttpTransport::auth_required || m == mcp_streamable_http::StreamableHttpTransport::insufficient_scope) {
      return true;
    }
    return m.starts_with("unexpected server response: HTTP 401") ||
           m.starts_with("unexpected server response: HTTP 403");
  }
  const std::string text = t->display();
  for (std::string_view needle : {"unexpected server response: HTTP 401", "unexpected server response: HTTP 403",
                                  "Auth required", "Authorization required"}) {
    if (text.find(needle) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Says whether a second handshake with the fallback version is worth trying. A pinned version
// rules it out; otherwise an empty event stream, or a transport that closed while the discover
// response was awaited, counts as a sign that the server did not take the first version.
bool needs_protocol_fallback(const mcp::ServiceError& e, const std::optional<std::string>& pinned) {
  if (pinned) {
    return false;
  }
  if (e.display().find("empty sse stream") != std::string::npos) {
    return true;
  }
  const auto* t = e.transport_error();
  return e.kind() == mcp::ServiceError::Kind::transport_closed && t != nullptr && t->context == "discover response";
}

// Narrower than is_auth_required_error: a message such as "unexpected server response: HTTP 401"
// counts as a refusal there but gives no challenge here. nullopt means the error is not one that
// with_step_up_retry should sign in for.
std::optional<std::string> step_up_challenge(const mcp::ServiceError& e) {
  if (e.kind() != mcp::ServiceError::Kind::transport_send) {
    return std::nullopt;
  }
  const auto* t = e.transport_error();
  if (t == nullptr || t->kind != mcp::TransportError::Kind::http ||
      (t->message != mcp_streamable_http::StreamableHttpTransport::auth_required &&
       t->message != mcp_streamable_http::StreamableHttpTransport::insufficient_scope)) {
    return std::nullopt;
  }
  // A refusal without the header still gives a present value, and callers test for presence, so it
  // still leads to a sign-in.
  return t->www_authenticate.value_or("");
}

// A null authorization makes an unauthenticated connection. Errors before the handshake are config
// errors, while a failed handshake comes back as an initialize error, which
// connect_streamable_http relies on to recognise a refusal.
async::Task<ExtensionResult<std::shared_ptr<mcp_client::McpClient>>> connect_with_auth_manager(
    std::shared_ptr<OAuthAuthorization> authorization, const StreamableHttpParams& params) {
  TOVAN_CO_TRY(auto headers, build_default_headers(params.headers));
  http::ClientOptions options;
  options.default_headers = std::move(headers);
  auto client = http::HttpClient::create(std::move(options));
  if (!client) {
    co_return std::unexpected(ExtensionError::config("could not construct http client"));
  }
  mcp_streamable_http::AuthorizationSource source;
  if (authorization) {
    // The callback holds its own share of the authorization and asks for the header when called,
    // so the value is not fixed at connect time.
    source = [authorization]() { return authorization->authorization_header(); };
  }
  auto executor = co_await boost::asio::this_coro::executor;
  std::optional<std::string> pinned = params.context.options.protocol_version;
  // The first pass uses the caller's protocol version, the second the fallback one. An "empty sse
  // stream" error with nothing pinned leads to the second pass, and if that fails too, its error
  // is the one returned. Parameters and transport are built anew each time because connect
  // consumes them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    mcp_client::ConnectParams p;
    p.client_name = params.context.client_name;
    p.working_dir = params.working_dir;
    p.options = params.context.options;
    if (attempt == 1) {
      p.options.protocol_version = std::string(fallback_protocol_version);
    }
    p.timeout = params.timeout;
    p.handshake_timeout = params.timeout;
    p.subscribers = params.subscribers;
    p.transport = std::make_unique<mcp_streamable_http::StreamableHttpTransport>(
        executor, mcp_streamable_http::StreamableHttpOptions{params.uri, *client, source});
    if (params.context.provider) {
      p.provider = params.context.provider;
    }
    p.action_required = params.context.action_required;
    p.extension_manager = params.context.extension_manager;
    if (params.context.models) {
      p.models = params.context.models;
    }
    auto connected = co_await mcp_client::McpClient::connect(executor, std::move(p));
    if (connected) {
      co_return std::move(*connected);
    }
    if (attempt == 1 || !needs_protocol_fallback(connected.error(), pinned)) {
      co_return std::unexpected(ExtensionError::initialize(std::move(connected.error())));
    }
  }
  // Not reached, since the second pass returns on success and on failure alike; it gives the
  // coroutine a result on every path.
  co_return std::unexpected(ExtensionError::setup("unreachable"));
}

// Takes the start by value because its parameters and flow end up owned by the wrapper, which
// needs them to reconnect.
async::Task<ExtensionResult<McpClientHandle>> connect_streamable_http(StreamableHttpStart start) {
  if (start.socket) {
    co_return std::unexpected(ExtensionError::config("Unix domain socket transport is not supported on this platform"));
  }
  // The result is dropped: this only makes a bad header fail before credentials are loaded or a
  // sign-in begins. connect_with_auth_manager builds the headers again for its own use.
  TOVAN_CO_TRY_VOID(build_default_headers(start.params.headers));
  // One list serves every connection made from these parameters, later reconnects included, so
  // subscribers need not subscribe again. The wrapper also uses it without a null check, so it
  // must be set by here.
  if (!start.params.subscribers) {
    start.params.subscribers = std::make_shared<mcp_client::NotificationSubscribers>();
    // A subscriber that falls behind is dropped rather than left to miss notifications
    // unnoticed.
    start.params.subscribers->drop_behind = true;
  }
  // A reference into start.params, so it must not be used once the parameters are moved into the
  // wrapper at the end.
  const std::string& name = start.params.name;
  std::shared_ptr<mcp_client::McpClient> connected;

  bool stored = false;
  if (start.credentials) {
    auto loaded = co_await start.credentials->load();
    // A load that failed counts as nothing stored, and the start goes on with the plain attempt.
    stored = loaded && *loaded;
  }
  if (stored && start.oauth_flow) {
    auto authorized =
        co_await start.oauth_flow->authorize(std::nullopt, start.params.uri, name, start.params.oauth);
    if (!authorized) {
      warn(fmt::format("[OAuth:{}] Proactive refresh failed: {}, falling back to unauthenticated attempt", name,
                       authorized.error().short_text()));
    } else {
      auto attempt = co_await connect_with_auth_manager(*authorized, start.params);
      if (attempt) {
        connected = std::move(*attempt);
      } else {
        const auto* cause = attempt.error().service_error();
        // Only a refusal during the handshake moves on to the later steps. Other failures are
        // returned at once, without touching the stored credentials.
        const bool refused = attempt.error().kind() == ExtensionError::Kind::initialize && cause != nullptr &&
                             is_auth_required_error(*cause);
        if (!refused) {
          co_return std::unexpected(std::move(attempt.error()));
        }
        const auto challenge = step_up_challenge(*cause);
        // Here the token lacks rights rather than being invalid, so the credentials are kept and
        // the error goes to the caller. Lower-casing lets the match ignore the header's letter
        // case.
        if (challenge && ascii_lower(*challenge).find("insufficient_scope") != std::string::npos) {
          co_return std::unexpected(std::move(attempt.error()));
        }
        // A failed clear is only logged. connected stays null on this path, which is what sends
        // control into the block below.
        auto cleared = co_await start.credentials->clear();
        if (!cleared) {
          warn(fmt::format("[OAuth:{}] error clearing rejected credentials: {}", name, cleared.error()));
        }
        warn(fmt::format("[OAuth:{}] Refreshed token was rejected, falling back to browser auth", name));
      }
    }
  }

  // Reached when there was nothing stored, no flow, a failed refresh or a rejected token.
  if (!connected) {
    auto plain = co_await connect_with_auth_manager(nullptr, start.params);
    if (plain) {
      connected = std::move(*plain);
    } else {
      const auto* cause = plain.error().service_error();
      const bool refused = plain.error().kind() == ExtensionError::Kind::initialize && cause != nullptr &&
                           is_auth_required_error(*cause);
      if (!refused || !start.oauth_flow) {
        co_return std::unexpected(std::move(plain.error()));
      }
      // The challenge can be absent even for a refusal, because some refusals are recognised by
      // their text alone; the sign-in is started either way.
      auto challenge = step_up_challenge(*cause);
      auto authorized =
          co_await start.oauth_flow->authorize(std::move(challenge), start.params.uri, name, start.params.oauth);
      if (!authorized) {
        warn(fmt::format("[OAuth:{}] Browser authorization flow failed: {}", name, authorized.error().long_text()));
        // The caller gets the server's refusal; why the sign-in failed is only in the log.
        co_return std::unexpected(std::move(plain.error()));
      }
      // A failure after the sign-in is final, so one start runs this sign-in at most once.
      TOVAN_CO_TRY(auto attempt, co_await connect_with_auth_manager(*authorized, start.params));
      connected = std::move(attempt);
    }
  }
  auto wrapped = co_await ReauthorizingClient::wrap(std::move(connected), std::move(start.params),
                                                    std::move(start.oauth_flow));
  co_return McpClientHandle(std::move(wrapped));
}

// The server info and the subscriber list are copied out before the client and the parameters they
// come from are moved. No locks are needed, as nobody else holds the object yet.
async::Task<std::shared_ptr<ReauthorizingClient>> ReauthorizingClient::wrap(
    std::shared_ptr<mcp_client::McpClient> client, StreamableHttpParams params, std::shared_ptr<OAuthFlow> oauth_flow) {
  std::shared_ptr<ReauthorizingClient> self(new ReauthorizingClient());
  if (const auto* info = client->get_info()) {
    self->server_info_ = *info;
  }
  self->subscribers_ = params.subscribers;
  self->client_ = std::move(client);
  self->params_ = std::move(params);
  self->oauth_flow_ = std::move(oauth_flow);
  co_return self;
}

// Hands out a share of the client, so callers can await on it without the lock and it outlives a
// swap made meanwhile.
std::shared_ptr<mcp_client::McpClient> ReauthorizingClient::current() {
  std::shared_lock lock(client_mutex_);
  return client_;
}

// Runs the attempt up to three times: on the current client, again once the lock is held, and a
// last time after a new sign-in. The attempt must therefore be callable repeatedly and keep its
// arguments. Errors without a challenge are returned from whichever run gave them.
template <class T>
async::Task<ServiceResult<T>> ReauthorizingClient::with_step_up_retry(Attempt<T> attempt) {
  auto first_client = current();
  auto first = co_await attempt(first_client);
  if (first) {
    co_return first;
  }
  auto challenge = step_up_challenge(first.error());
  if (!challenge) {
    co_return first;
  }
  // Held until the function ends. If two operations are refused together, the first signs in while
  // the second waits, and the second then finds the new client and can finish on its second
  // attempt without another sign-in.
  auto guard = co_await step_up_lock_.lock();
  // Another operation may have signed in again while this one waited.
  auto second_client = current();
  auto second = co_await attempt(second_client);
  if (second || !step_up_challenge(second.error())) {
    co_return second;
  }
  auto failure = co_await reconnect_with_step_up(std::move(*challenge));
  if (failure) {
    co_return std::unexpected(mcp::ServiceError::mcp(std::move(*failure)));
  }
  auto third_client = current();
  co_return co_await attempt(third_client);
}

// Returns nullopt on success and the error otherwise; on failure client_ is left as it was. It
// takes no step_up_lock_ itself, so the caller must hold it.
async::Task<std::optional<mcp::ErrorObject>> ReauthorizingClient::reconnect_with_step_up(std::string challenge) {
  // Works on a copy so that params_mutex_ is not held through the sign-in and the handshake, which
  // may take long. The copy includes the latest folder set by update_working_dir.
  StreamableHttpParams params;
  {
    std::shared_lock lock(params_mutex_);
    params = params_;
  }
  if (!oauth_flow_) {
    co_return internal_error("step-up authorization failed: no OAuth flow is available");
  }
  auto authorized = co_await oauth_flow_->authorize(std::move(challenge), params.uri, params.name, params.oauth);
  if (!authorized) {
    co_return internal_error("step-up authorization failed: " + authorized.error().short_text());
  }
  auto connected = co_await connect_with_auth_manager(*authorized, params);
  if (!connected) {
    co_return internal_error("reconnect after step-up authorization failed: " + connected.error().display());
  }
  {
    // Attempts still running on the old connection keep their own share of it; it is
    // closed with this client.
    std::unique_lock lock(client_mutex_);
    retired_.push_back(std::exchange(client_, std::move(*connected)));
  }
  co_return std::nullopt;
}

// The lambda captures by value because it may run several times, with suspensions between; the
// other requests below do the same.
async::Task<ServiceResult<mcp::ListToolsResult>> ReauthorizingClient::list_tools(std::string session_id,
                                                                                 std::optional<std::string> cursor,
                                                                                 async::CancellationToken cancel_token) {
  Attempt<mcp::ListToolsResult> attempt = [session_id, cursor, cancel_token](std::shared_ptr<mcp_client::McpClient> c) {
    return c->list_tools(session_id, cursor, cancel_token);
  };
  co_return co_await with_step_up_retry(std::move(attempt));
}

// The context arrives by reference but is needed across suspensions and retries, so one shared
// copy is made, and the attempt keeps it alive until the last run ends.
async::Task<ServiceResult<mcp::CallToolResult>> ReauthorizingClient::call_tool(const mcp_client::ToolCallContext& ctx,
                                                                               std::string name,
                                                                               std::optional<Json> arguments,
                                                                               async::CancellationToken cancel_token) {
  auto owned = std::make_shared<mcp_client::ToolCallContext>(ctx);
  Attempt<mcp::CallToolResult> attempt = [owned, name, arguments,
                                          cancel_token](std::shared_ptr<mcp_client::McpClient> c) {
    return c->call_tool(*owned, name, arguments, cancel_token);
  };
  co_return co_await with_step_up_retry(std::move(attempt));
}

// Describes the first connection: a reconnect does not change it, so the pointer stays valid as
// long as this object. Null when the first client gave no info.
const mcp::InitializeResult* ReauthorizingClient::get_info() const {
  return server_info_ ? &*server_info_ : nullptr;
}

// Closes the replaced clients before the current one and reports only the current one's result.
// The swap empties the list under the lock, so the awaits run without it and a second close does
// not close the retired clients again.
async::Task<Result<void>> ReauthorizingClient::close() {
  auto c = current();
  std::vector<std::shared_ptr<mcp_client::McpClient>> retired;
  {
    std::unique_lock lock(client_mutex_);
    retired.swap(retired_);
  }
  for (auto& r : retired) {
    auto closing = r->close();
    (void)co_await std::move(closing);
  }
  co_return co_await c->close();
}

// The sender goes into the list shared with the underlying clients, so the receiver is not tied to
// one connection. The mutex is released before the coroutine returns.
async::Task<mcp_client::NotificationReceiver> ReauthorizingClient::subscribe_notifications() {
  auto [tx, rx] = async::make_channel<mcp_client::ServerNotification>(subscription_capacity);
  {
    std::lock_guard lock(subscribers_->mutex);
    subscribers_->senders.push_back(std::move(tx));
  }
  co_return std::move(rx);
}

async::Task<ServiceResult<mcp::ListResourcesResult>> ReauthorizingClient::list_resources(
    std::string session_id, std::optional<std::string> cursor, async::CancellationToken cancel_token) {
  Attempt<mcp::ListResourcesResult> attempt = [session_id, cursor,
                                               cancel_token](std::shared_ptr<mcp_client::McpClient> c) {
    return c->list_resources(session_id, cursor, cancel_token);
  };
  co_return co_await with_step_up_retry(std::move(attempt));
}

async::Task<ServiceResult<mcp::ReadResourceResult>> ReauthorizingClient::read_resource(
    std::string uri, std::string session_id, async::CancellationToken cancel_token) {
  Attempt<mcp::ReadResourceResult> attempt = [uri, session_id, cancel_token](std::shared_ptr<mcp_client::McpClient> c) {
    return c->read_resource(uri, session_id, cancel_token);
  };
  co_return co_await with_step_up_retry(std::move(attempt));
}

async::Task<ServiceResult<mcp::ListPromptsResult>> ReauthorizingClient::list_prompts(
    std::string session_id, std::optional<std::string> cursor, async::CancellationToken cancel_token) {
  Attempt<mcp::ListPromptsResult> attempt = [session_id, cursor,
                                             cancel_token](std::shared_ptr<mcp_client::McpClient> c) {
    return c->list_prompts(session_id, cursor, cancel_token);
  };
  co_return co_await with_step_up_retry(std::move(attempt));
}

async::Task<ServiceResult<mcp::GetPromptResult>> ReauthorizingClient::get_prompt(std::string session_id,
                                                                                 std::string name, Json arguments,
                                                                                 async::CancellationToken cancel_token) {
  Attempt<mcp::GetPromptResult> attempt = [session_id, name, arguments,
                                           cancel_token](std::shared_ptr<mcp_client::McpClient> c) {
    return c->get_prompt(session_id, name, arguments, cancel_token);
  };
  co_return co_await with_step_up_retry(std::move(attempt));
}

// The stored parameters change first, so a later reconnect starts in the new folder, and then the
// live client is told. This request does not go through with_step_up_retry.
async::Task<ServiceResult<void>> ReauthorizingClient::update_working_dir(std::filesystem::path working_dir) {
  {
    // The lock ends with this block, because a std mutex must not be held across a suspension that
    // may resume on another thread.
    std::unique_lock lock(params_mutex_);
    params_.working_dir = working_dir;
  }
  auto c = current();
  co_return co_await c->update_working_dir(std::move(working_dir));
}

}  // namespace tovan::extension_manager
