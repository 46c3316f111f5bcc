/*
 * Starts, replaces and closes the manager's MCP clients, and forwards list and read requests to
 * them. add_extension resolves a configuration, hands it to the starter for its kind (child
 * process, streamable HTTP, or builtin and platform) and stores the resulting client in
 * extensions_ under the configuration's key. Later requests find a client by its normalized name,
 * while list_prompts and list_resources can ask many clients at once. extensions_ is touched here
 * only under extensions_mutex_, which add_extension does not hold while a client starts.
 */
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/builtin_extension/builtin_registry.hpp>
#include <tovan/conversation/mcp.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension_malware_check/osv_check.hpp>
#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp/duplex_pipe.hpp>

#include "tovan/base/try.hpp"
#include "tovan/extension_manager/config_secret_source.hpp"
#include "tovan/extension_manager/extension_manager.hpp"
#include "tovan/extension_manager/streamable_http_extension.hpp"

namespace tovan::extension_manager {

namespace {

// Falls back from the caller's path to TOVAN_WORKING_DIR, then to the current directory. The
// error_code overload keeps a failed lookup, such as a deleted directory, from throwing; the
// result is then an empty path.
std::filesystem::path effective_working_dir(std::optional<std::filesystem::path> given) {
  if (given) {
    return std::move(*given);
  }
  if (const char* env = std::getenv("TOVAN_WORKING_DIR"); env != nullptr) {
    return env;
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

// Keeps configuration faults apart from setup faults when a failed check becomes an
// ExtensionError; each kind other than config turns into a setup error.
ExtensionError from_check(const extension_malware_check::CheckError& e) {
  return e.kind == extension_malware_check::CheckError::Kind::config ? ExtensionError::config(e.text)
                                                                      : ExtensionError::setup(e.text);
}

}  // namespace

// Gathers the manager-wide settings for a new MCP client, so the stdio, HTTP and builtin starters
// agree on them. Only container_id differs by call, and it is empty for a client outside a
// container.
ClientContext ExtensionManager::client_context(std::optional<std::string> container_id) {
  ClientContext ctx;
  ctx.client_name = options_.client_name;
  ctx.container_id = std::move(container_id);
  ctx.options = options_.client_options;
  ctx.provider = options_.provider;
  ctx.action_required = options_.elicitation;
  // shared_from_this needs the manager to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr.
  ctx.extension_manager = std::static_pointer_cast<mcp_client::ToolsCacheOwner>(shared_from_this());
  ctx.models = options_.models;
  return ctx;
}

// Adds an extension, or restarts it when its configuration changed. The new client is started
// before the table is changed, so a failed start returns its error and leaves an earlier entry
// with the same key in place.
async::Task<ExtensionResult<void>> ExtensionManager::add_extension(ExtensionConfig config,
                                                                   std::optional<std::filesystem::path> working_dir,
                                                                   std::optional<Container> container,
                                                                   std::optional<std::string> session_id) {
  // Taken first, because config is moved into the table entry before the key is used to insert it.
  const std::string key = config.key();
  std::shared_ptr<const SecretSource> secrets = options_.secrets;
  if (!secrets) {
    secrets = std::make_shared<ConfigSecretSource>(config::Config::global());
  }
  TOVAN_CO_TRY(auto resolved, resolve(config, *secrets));
  {
    auto guard = co_await extensions_mutex_.lock();
    if (auto it = extensions_.find(key); it != extensions_.end()) {
      // Both forms must match. The written configuration can stay equal while a value resolved
      // through the secret source has changed, and then the client has to restart to pick it up.
      if (it->second.config == config && it->second.resolved_config == resolved) {
        co_return ExtensionResult<void>();
      }
      TOVAN_LOG_DEBUG(kLogTarget, "extension config changed, restarting with updated config", {"name", key});
    }
  }
  auto dir = effective_working_dir(std::move(working_dir));

  McpClientHandle client;
  if (const auto* stdio = config.as<extension::StdioExtension>()) {
    TOVAN_CO_TRY(auto started, co_await start_stdio(*stdio, dir, container, session_id));
    client = std::move(started);
  } else if (const auto* remote = config.as<extension::StreamableHttpExtension>()) {
    TOVAN_CO_TRY(auto started, co_await start_streamable_http(*remote, dir));
    client = std::move(started);
  } else {
    TOVAN_CO_TRY(auto started, co_await start_builtin_or_platform(config, container, session_id, dir));
    if (!started) {
      co_return ExtensionResult<void>();
    }
    client = std::move(*started);
  }

  std::optional<mcp::InitializeResult> info;
  // The pointer may be null, so the info is copied into an optional before the client moves into
  // the table. An entry without it reports no capabilities and is skipped when list_resources asks
  // all extensions.
  if (const auto* i = client->get_info()) {
    info = *i;
  }
  {
    auto guard = co_await extensions_mutex_.lock();
    LoadedExtension entry;
    entry.config = std::move(config);
    entry.resolved_config = std::move(resolved);
    entry.client = std::move(client);
    entry.server_info = std::move(info);
    // Replaces an entry already under this key, which drops the table's handle to the former
    // client.
    extensions_.insert_or_assign(key, std::move(entry));
  }
  // Comes after the insert, so a tool list built from here on can include the new client.
  co_await invalidate_tools_cache();
  co_return ExtensionResult<void>();
}

// Merges the environment, has the command checked, then launches it on the host or through the
// container. The check has to pass before a process exists.
async::Task<ExtensionResult<McpClientHandle>> ExtensionManager::start_stdio(const extension::StdioExtension& stdio,
                                                                          std::filesystem::path working_dir,
                                                                          std::optional<Container> container,
                                                                          std::optional<std::string> session_id) {
  std::shared_ptr<const SecretSource> secrets = options_.secrets;
  if (!secrets) {
    secrets = std::make_shared<ConfigSecretSource>(config::Config::global());
  }
  TOVAN_CO_TRY(auto env, merge_environments(stdio.envs, stdio.env_keys, stdio.name, *secrets));
  std::filesystem::path process_dir = stdio.cwd ? std::filesystem::path(*stdio.cwd) : working_dir;
  // Written after the merge, so the session id replaces a configured AGENT_SESSION_ID.
  if (session_id) {
    (env)["AGENT_SESSION_ID"] = *session_id;
  }
  // The check sees the command and arguments as configured, before stdio_command combines them
  // with the environment and container.
  auto checked = co_await extension_malware_check::deny_if_malicious(stdio.cmd, stdio.args);
  if (!checked) {
    co_return std::unexpected(from_check(checked.error()));
  }
  auto command = stdio_command(stdio.cmd, stdio.args, std::move(env), container);
  std::optional<std::string> container_id;
  if (container) {
    container_id = container->id;
  }
  TOVAN_CO_TRY(auto client, co_await launch_stdio_client(std::move(command), stdio.timeout, std::move(process_dir),
                                             client_context(std::move(container_id))));
  co_return McpClientHandle(std::move(client));
}

// Fills in the connection settings and leaves the connecting to connect_streamable_http. The
// merged environment supplies the substitutions in the address, header values and socket, and is
// also passed on for the OAuth settings.
async::Task<ExtensionResult<McpClientHandle>> ExtensionManager::start_streamable_http(
    const extension::StreamableHttpExtension& remote, std::filesystem::path working_dir) {
  std::shared_ptr<const SecretSource> secrets = options_.secrets;
  if (!secrets) {
    secrets = std::make_shared<ConfigSecretSource>(config::Config::global());
  }
  TOVAN_CO_TRY(auto env, merge_environments(remote.envs, remote.env_keys, remote.name, *secrets));
  TOVAN_CO_TRY(auto oauth, oauth_client_settings(remote.client_id, remote.client_secret_key, remote.scopes, env, *secrets));
  StreamableHttpStart start;
  start.params.uri = substitute_env_vars(remote.uri, env);
  start.params.name = remote.name;
  start.params.working_dir = std::move(working_dir);
  start.params.oauth = std::move(oauth);
  start.params.timeout = std::chrono::seconds(default_extension_timeout(remote.timeout));
  // Only header values go through substitution; names are used as written.
  for (const auto& [name, value] : remote.headers) {
    start.params.headers[name] = substitute_env_vars(value, env);
  }
  start.params.context = client_context(std::nullopt);
  if (remote.socket) {
    start.socket = substitute_env_vars(*remote.socket, env);
  }
  start.oauth_flow = options_.oauth_flow;
  if (options_.credential_store) {
    start.credentials = options_.credential_store(remote.name);
  }
  co_return co_await connect_streamable_http(std::move(start));
}

// Looks up the normalized name among platform extensions first, so a platform entry shadows a
// builtin of the same name. A platform client comes from its factory; a builtin is reached over
// in-memory pipes, or launched inside the container when one is given.
async::Task<ExtensionResult<std::optional<McpClientHandle>>> ExtensionManager::start_builtin_or_platform(
    ExtensionConfig config, std::optional<Container> container, std::optional<std::string> session_id,
    std::filesystem::path working_dir) {
  const std::string name = normalize_extension_name(config.name());
  if (auto platform = find_platform_extension(name)) {
    // The registry can know a name that has no factory. That is a configuration error and does not
    // fall through to the builtins.
    if (!platform->factory) {
      co_return std::unexpected(ExtensionError::config(platform_no_client_text(config.name())));
    }
    PlatformExtensionContext ctx = options_.platform_context;
    // A weak reference, since the manager's table holds the client; a strong one kept by the
    // client would form a cycle that is never freed.
    ctx.extension_manager = weak_from_this();
    if (session_id) {
      if (options_.platform_sessions) {
        // A session that cannot be loaded does not stop the extension; it gets the template's.
        auto loaded = co_await options_.platform_sessions->load_session(*session_id);
        if (loaded && *loaded) {
          ctx.session = std::move(*loaded);
        }
      }
      // Moved only after load_session has used it, and set even when no session was loaded.
      ctx.session_id = std::move(session_id);
    }
    auto client = platform->factory(std::move(ctx));
    // A factory that cannot build its client here is a failure, not an empty success.
    if (!client || !*client) {
      co_return std::unexpected(ExtensionError::config(platform_no_client_text(config.name())));
    }
    co_return client;
  }
  std::optional<std::uint64_t> own;
  if (const auto* builtin = config.as<extension::BuiltinExtension>()) {
    own = builtin->timeout;
  }
  const auto timeout = default_extension_timeout(own);
  // Looked up before the container branch, so an unknown name is refused there too, although that
  // branch never calls spawn.
  auto spawn = builtin_extension::get_builtin_extension(name);
  if (!spawn) {
    co_return std::unexpected(ExtensionError::config(fmt::format("Unknown extension: {}", config.name())));
  }
  if (container) {
    log::info(kLogTarget, "Starting builtin extension inside Docker container",
              {{"container", container->id}, {"builtin", config.name()}});
    TOVAN_CO_TRY(auto client, co_await launch_stdio_client(builtin_container_command(*container, name), timeout,
                                               std::move(working_dir), client_context(container->id)));
    co_return std::optional<McpClientHandle>(std::move(client));
  }
  // Two one-way pipes form one duplex link. The server reads from the first and writes to the
  // second; the client's transport holds the opposite ends.
  auto [to_server_reader, to_server_writer] = mcp::make_byte_pipe();
  auto [to_client_reader, to_client_writer] = mcp::make_byte_pipe();
  (*spawn)(std::move(to_server_reader), std::move(to_client_writer));
  auto ctx = client_context(std::nullopt);
  mcp_client::ConnectParams params;
  params.client_name = ctx.client_name;
  params.working_dir = working_dir;
  params.options = ctx.options;
  params.timeout = std::chrono::seconds(timeout);
  params.transport = std::make_unique<mcp::StreamTransport>(std::move(to_client_reader), std::move(to_server_writer),
                                                            "builtin " + name);
  if (ctx.provider) {
    params.provider = ctx.provider;
  }
  params.action_required = ctx.action_required;
  params.extension_manager = ctx.extension_manager;
  if (ctx.models) {
    params.models = ctx.models;
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = co_await mcp_client::McpClient::connect(executor, std::move(params));
  if (!client) {
    co_return std::unexpected(ExtensionError::initialize(std::move(client.error())));
  }
  co_return std::optional<McpClientHandle>(std::move(*client));
}

// Tells the clients about a new working directory one after another. The table stays locked across
// the awaits, so entries cannot vanish during the loop, and other users of the table wait until it
// ends. A failure is logged and the rest still get the update.
async::Task<void> ExtensionManager::update_roots(std::filesystem::path working_dir) {
  auto guard = co_await extensions_mutex_.lock();
  for (auto& [key, entry] : extensions_) {
    auto updated = co_await entry.client->update_working_dir(working_dir);
    if (!updated) {
      TOVAN_LOG_WARN(kLogTarget, "failed to update roots", {"extension", key}, {"error", updated.error().display()});
    }
  }
}

// Empties the table and closes the clients it held. Failures are logged and not returned, so one
// of them does not keep the others open.
async::Task<void> ExtensionManager::shutdown_all() {
  std::unordered_map<std::string, LoadedExtension> taken;
  {
    auto guard = co_await extensions_mutex_.lock();
    // Takes all entries in one step, so the close calls run without the lock and other tasks find
    // an empty table meanwhile.
    taken.swap(extensions_);
  }
  // The cached list would otherwise keep offering tools of closed clients.
  if (!taken.empty()) co_await invalidate_tools_cache();
  for (auto& [key, entry] : taken) {
    auto closed = co_await entry.client->close();
    if (!closed) {
      TOVAN_LOG_WARN(kLogTarget, "Failed to shut down MCP client", {"extension", key},
                     {"error", closed.error().display_chain()});
    }
  }
}

// Asks one extension for its prompts. JSON-RPC code -32602 (invalid params) marks an unknown
// extension name and -32603 (internal error) a failed request, so callers can tell them apart. The
// three extension_* methods below use the codes the same way.
async::Task<std::expected<std::vector<mcp::Prompt>, mcp::ErrorObject>> ExtensionManager::list_prompts_from_extension(
    std::string name, std::string session_id, async::CancellationToken token) {
  auto client = co_await client_for(normalize_extension_name(name));
  if (!client) {
    co_return std::unexpected(mcp::ErrorObject{.code = -32602, .message = "Extension " + name + " is not valid"});
  }
  auto page = co_await (*client)->list_prompts(std::move(session_id), std::nullopt, std::move(token));
  if (!page) {
    co_return std::unexpected(mcp::ErrorObject{
        .code = -32603, .message = "Unable to list prompts for " + name + ", " + page.error().debug()});
  }
  co_return std::move(page->prompts);
}

// An empty result stands both for an extension that is not loaded and for one whose client gave no
// server info at start.
async::Task<std::optional<Json>> ExtensionManager::server_capabilities(std::string name) {
  auto guard = co_await extensions_mutex_.lock();
  auto it = extensions_.find(normalize_extension_name(name));
  if (it == extensions_.end() || !it->second.server_info) co_return std::nullopt;
  co_return it->second.server_info->capabilities;
}

async::Task<std::expected<mcp::ListToolsResult, mcp::ErrorObject>> ExtensionManager::extension_tools(
    std::string name, std::string session_id, async::CancellationToken token) {
  auto client = co_await client_for(normalize_extension_name(name));
  if (!client) {
    co_return std::unexpected(mcp::ErrorObject{.code = -32602, .message = "Extension " + name + " is not valid"});
  }
  auto page = co_await (*client)->list_tools(std::move(session_id), std::nullopt, std::move(token));
  if (!page) {
    co_return std::unexpected(mcp::ErrorObject{
        .code = -32603, .message = "Unable to list tools for " + name + ", " + page.error().debug()});
  }
  co_return std::move(*page);
}

async::Task<std::expected<mcp::ListResourcesResult, mcp::ErrorObject>> ExtensionManager::extension_resources(
    std::string name, std::string session_id, async::CancellationToken token) {
  auto client = co_await client_for(normalize_extension_name(name));
  if (!client) {
    co_return std::unexpected(mcp::ErrorObject{.code = -32602, .message = "Extension " + name + " is not valid"});
  }
  auto page = co_await (*client)->list_resources(std::move(session_id), std::nullopt, std::move(token));
  if (!page) {
    co_return std::unexpected(mcp::ErrorObject{
        .code = -32603, .message = "Unable to list resources for " + name + ", " + page.error().display()});
  }
  co_return std::move(*page);
}

async::Task<std::expected<mcp::ReadResourceResult, mcp::ErrorObject>> ExtensionManager::extension_resource(
    std::string name, std::string uri, std::string session_id, async::CancellationToken token) {
  std::string available;
  {
    auto guard = co_await extensions_mutex_.lock();
    for (const auto& [key, entry] : extensions_) available += (available.empty() ? "" : ", ") + key;
  }
  auto client = co_await client_for(normalize_extension_name(name));
  if (!client) {
    co_return std::unexpected(mcp::ErrorObject{
        .code = -32602,
        .message = "Extension '" + name + "' not found. Here are the available extensions: " + available});
  }
  auto read = co_await (*client)->read_resource(uri, std::move(session_id), std::move(token));
  if (!read) {
    // The server's own reason stays in the extension's log; the caller learns which resource.
    co_return std::unexpected(mcp::ErrorObject{.code = -32603, .message = "Could not read resource with uri: " + uri});
  }
  co_return std::move(*read);
}

// With an extension named, returns one text for it, or its error. Without one, asks the extensions
// that announce resources, returns the texts of those that answered and only logs the errors.
async::Task<std::expected<std::vector<std::string>, mcp::ErrorObject>> ExtensionManager::list_resources(
    std::string session_id, std::optional<std::string> extension, async::CancellationToken token) {
  // Writes one line per resource with no trailing newline: extension docs with resource readme at
  // memo:1 gives "docs - readme, uri: (memo:1)". An empty page gives an empty text.
  auto lines_of = [](const std::string& name, const mcp::ListResourcesResult& page) {
    std::string text;
    for (const auto& r : page.resources) {
      text += (text.empty() ? "" : "\n") + fmt::format("{} - {}, uri: ({})", name, r.name, r.uri);
    }
    return text;
  };
  if (extension) {
    TOVAN_CO_TRY(auto page, co_await extension_resources(*extension, session_id, token));
    co_return std::vector<std::string>{lines_of(*extension, page)};
  }
  std::vector<std::string> keys;
  {
    auto guard = co_await extensions_mutex_.lock();
    for (const auto& [key, entry] : extensions_) {
      if (!entry.server_info) continue;
      const auto& caps = entry.server_info->capabilities;
      // The key must be present and not null: {"resources": {}} qualifies, {"resources": null} and
      // {"tools": {}} do not. The is_object test comes first because the lookups after it need an
      // object.
      if (caps.is_object() && caps.contains("resources") && !caps["resources"].is_null()) keys.push_back(key);
    }
  }
  std::vector<std::string> texts;
  if (keys.empty()) co_return texts;
  // Every extension is asked at once, so a slow one delays only itself.
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  using Listed = std::expected<mcp::ListResourcesResult, mcp::ErrorObject>;
  using Op = decltype(asio::co_spawn(ex, std::declval<async::Task<Listed>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(keys.size());
  // With deferred, co_spawn only packages the launch; the spawned work begins when async_wait
  // starts the group. ops[i] belongs to keys[i], and the result loop relies on that pairing.
  for (const auto& key : keys) ops.push_back(asio::co_spawn(ex, extension_resources(key, session_id, token), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // wait_for_all lets each operation finish and cancels none. order holds indexes by completion,
  // while failures and listed are indexed by launch position: if the second of two finishes first,
  // order is 1, 0 and keys[1] still names it.
  auto [order, failures, listed] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  std::string errors;
  for (std::size_t i : order) {  // in completion order
    // An exception, unlike an error result, ends the whole listing, though only after all the
    // tasks have finished.
    if (failures[i]) std::rethrow_exception(failures[i]);
    if (listed[i]) {
      texts.push_back(lines_of(keys[i], *listed[i]));
    } else {
      const auto& e = listed[i].error();
      // Message "x" with code -32603 and no data becomes {code: -32603, message: "x", data: none}.
      // Dumping the message as JSON adds the quotes and escapes.
      errors += fmt::format("{}{{code: {}, message: {}, data: {}}}", errors.empty() ? "" : ", ", e.code,
                            Json(e.message).dump(), e.data ? e.data->dump() : std::string("none"));
    }
  }
  if (!errors.empty()) TOVAN_LOG_ERROR(kLogTarget, "errors from listing resources", {"errors", "[" + errors + "]"});
  co_return texts;
}

// Collects prompts by extension key. Unlike list_resources it asks without looking at capabilities
// first. An extension that returns an error is logged at debug level and missing from the map,
// while one that succeeds with no prompts is present with an empty list.
async::Task<std::map<std::string, std::vector<mcp::Prompt>>> ExtensionManager::list_prompts(
    std::string session_id, async::CancellationToken token) {
  std::vector<std::string> keys;
  {
    auto guard = co_await extensions_mutex_.lock();
    for (const auto& [key, entry] : extensions_) {
      keys.push_back(key);
    }
  }
  std::map<std::string, std::vector<mcp::Prompt>> prompts;
  if (keys.empty()) {
    co_return prompts;
  }
  // Every extension is asked at once within this task, so a slow one delays only itself.
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  using Listed = std::expected<std::vector<mcp::Prompt>, mcp::ErrorObject>;
  using Op = decltype(asio::co_spawn(ex, std::declval<async::Task<Listed>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(keys.size());
  for (const auto& key : keys) {
    ops.push_back(asio::co_spawn(ex, list_prompts_from_extension(key, session_id, token), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  auto [order, failures, listed] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  std::vector<std::string> errors;
  for (std::size_t i : order) {  // in completion order
    if (failures[i]) {
      std::rethrow_exception(failures[i]);
    }
    if (listed[i]) {
      prompts[keys[i]] = std::move(*listed[i]);
    } else {
      const auto& e = listed[i].error();
      errors.push_back(base::debug_quoted(conversation::error_data_text({e.code, e.message, e.data})));
    }
  }
  if (!errors.empty()) {
    TOVAN_LOG_DEBUG(kLogTarget, "errors from listing prompts",
                    {"errors", log::Debug{fmt::format("[{}]", fmt::join(errors, ", "))}});
  }
  co_return prompts;
}

}  // namespace tovan::extension_manager
