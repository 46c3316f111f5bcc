/*
 * Keeps the loaded extensions and turns their tools into one shared list through which calls are
 * routed. A listing takes a snapshot of the extensions, asks their clients concurrently, merges
 * the answers and caches the list under a version number. Adding or removing an extension bumps
 * that version and drops the cache. Dispatching resolves a tool name to its owner and client, then
 * returns an unstarted future with its notification stream. extensions_mutex_ guards the map and
 * tools_cache_mutex_ the cached list; neither is held while clients are asked for tools.
 */
#include "tovan/extension_manager/extension_manager.hpp"

#include <algorithm>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>

#include "shared_tool_lists.hpp"
#include "tool_routing.hpp"
#include "tovan/base/try.hpp"
#include "tovan/extension_manager/platform_registry.hpp"
#include "tovan/extension_manager/tool_listing.hpp"

namespace tovan::extension_manager {

namespace {

namespace asio = boost::asio;

// What a listing needs from one extension, copied out so that the map can change while servers are
// being asked.
struct SnapshotItem {
  ExtensionConfig config;
  std::string key;
  McpClientHandle client;
};

using ExtensionTools = std::pair<std::string, std::vector<mcp::Tool>>;

// The first tool of a name wins; later ones are dropped with a warning.
std::vector<mcp::Tool> merge_tools(std::vector<ExtensionTools> results) {
  std::vector<mcp::Tool> merged;
  std::set<std::string, std::less<>> taken;
  for (auto& [key, tools] : results) {
    for (auto& tool : tools) {
      // The set stores its own copy of the name, so moving the tool below leaves it intact. If two
      // extensions both offer "x", the one earlier in the results keeps it.
      if (!taken.insert(tool.name).second) {
        TOVAN_LOG_WARN(kLogTarget, "Duplicate tool name - skipping", {"tool", tool.name}, {"extension", key});
        continue;
      }
      merged.push_back(std::move(tool));
    }
  }
  return merged;
}

// Logs the size only, never the text; the count is in bytes, so non-ASCII text counts higher than
// its characters.
void log_moim(const std::string& key, const std::string& text) {
  TOVAN_LOG_DEBUG(kLogTarget, fmt::format("MOIM content from {}: {} chars", key, text.size()));
}

async::Task<std::vector<ExtensionTools>> list_concurrently(std::vector<SnapshotItem> snapshot, std::string session_id,
                                                           async::CancellationToken token) {
  std::vector<ExtensionTools> results;
  // Without extensions there is no operation for the group below to wait on.
  if (snapshot.empty()) co_return results;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, std::declval<async::Task<ExtensionTools>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(snapshot.size());
  for (auto& item : snapshot) {
    // Deferred operations do not start here; the group launches them together when it is awaited.
    ops.push_back(asio::co_spawn(
        ex, list_extension_tools(std::move(item.config), std::move(item.key), std::move(item.client), session_id, token),
        asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // wait_for_all lets every listing finish, even when another has thrown.
  auto [order, errors, values] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  (void)order;
  for (auto& e : errors) {
    // If several threw, the first in snapshot order is passed on and the values are dropped.
    if (e) std::rethrow_exception(e);
  }
  results = std::move(values);  // in snapshot order, whatever the order of completion
  co_return results;
}

bool offers_resources(const LoadedExtension& entry) {
  if (!entry.server_info) return false;
  const auto& caps = entry.server_info->capabilities;
  // An empty object counts as support, while a null or absent entry does not. The contains() test
  // must come before the lookup by key.
  return caps.is_object() && caps.contains("resources") && !caps["resources"].is_null();
}

mcp::ErrorObject refusal(int code, std::string message) {
  mcp::ErrorObject e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

}  // namespace

ExtensionManager::ExtensionManager(Key, Options options) : options_(std::move(options)) {}

std::shared_ptr<ExtensionManager> ExtensionManager::create() { return create(Options()); }

// This mutex guards only the pointer to the slot; the provider inside is guarded by the slot's own
// mutex.
void ExtensionManager::set_agent_provider(std::shared_ptr<provider::ProviderSlot> slot) {
  std::lock_guard lock(agent_provider_mutex_);
  agent_provider_ = std::move(slot);
}

std::shared_ptr<provider::ProviderSlot> ExtensionManager::agent_provider() const {
  std::lock_guard lock(agent_provider_mutex_);
  return agent_provider_;
}

std::shared_ptr<ExtensionManager> ExtensionManager::create(Options options) {
  return std::make_shared<ExtensionManager>(Key{}, std::move(options));
}

async::Task<void> ExtensionManager::add_extension(ExtensionConfig config, McpClientHandle client,
                                                  std::optional<mcp::InitializeResult> server_info) {
  // Copied before config is moved into the same call.
  std::string name = config.name();
  co_await add_client(std::move(name), std::move(config), std::move(client), std::move(server_info));
}

async::Task<void> ExtensionManager::add_client(std::string name, ExtensionConfig config, McpClientHandle client,
                                               std::optional<mcp::InitializeResult> server_info) {
  {
    auto guard = co_await extensions_mutex_.lock();
    LoadedExtension entry;
    entry.config = std::move(config);
    entry.client = std::move(client);
    entry.server_info = std::move(server_info);
    // Keys are normalised names, so an extension whose name normalises to an existing key replaces
    // that entry.
    extensions_.insert_or_assign(normalize_extension_name(name), std::move(entry));
  }
  // Runs after the map has changed and its lock is released. Invalidating first would let a
  // listing cache the old set under the new version.
  co_await invalidate_tools_cache();
}

async::Task<bool> ExtensionManager::remove_extension(std::string name) {
  bool removed = false;
  {
    auto guard = co_await extensions_mutex_.lock();
    removed = extensions_.erase(normalize_extension_name(name)) > 0;
  }
  // When nothing was erased, the cached list still matches the map.
  if (removed) co_await invalidate_tools_cache();
  co_return removed;
}

async::Task<ExtensionResult<ToolList>> ExtensionManager::list_all_tools(std::string session_id) {
  {
    auto guard = co_await tools_cache_mutex_.lock();
    if (tools_cache_) co_return tools_cache_;
  }
  // Must be read before the snapshot is taken. Read afterwards, it could already include a change
  // that the snapshot missed, and the stale list would be cached as current.
  const std::uint64_t version = tools_cache_version_.load();
  std::vector<SnapshotItem> snapshot;
  {
    auto guard = co_await extensions_mutex_.lock();
    snapshot.reserve(extensions_.size());
    for (const auto& [key, entry] : extensions_) {
      SnapshotItem item;
      item.config = entry.config;
      item.key = key;
      item.client = entry.client;
      snapshot.push_back(std::move(item));
    }
  }
  async::CancellationSource listing;  // nothing cancels it; each request gets a copy
  auto results = co_await list_concurrently(std::move(snapshot), std::move(session_id), listing.token());
  ToolList list = share_tool_list(merge_tools(std::move(results)));
  {
    auto guard = co_await tools_cache_mutex_.lock();
    // Stores the list only if no invalidation began since the version was read. When two callers
    // list at once, the first to get here fills the cache and the other just returns its own list.
    if (tools_cache_version_.load() == version && !tools_cache_) tools_cache_ = list;
  }
  co_return list;
}

async::Task<void> ExtensionManager::invalidate_tools_cache() {
  // The bump comes before the clearing: a listing that is under way either sees the new version
  // and does not store, or has already stored and is cleared below.
  tools_cache_version_.fetch_add(1);
  // Declared outside the locked block, so that if this is the last reference the list is freed
  // after the lock is released.
  ToolList old;
  {
    auto guard = co_await tools_cache_mutex_.lock();
    old = std::move(tools_cache_);
    tools_cache_.reset();
  }
}

async::Task<bool> ExtensionManager::is_extension_enabled(std::string name) {
  const std::string key = normalize_extension_name(name);
  auto guard = co_await extensions_mutex_.lock();
  co_return extensions_.contains(key);
}

async::Task<std::vector<ExtensionInfo>> ExtensionManager::get_extensions_info(std::filesystem::path working_dir) {
  // One directory text serves all extensions: with "/w", "in {{WORKING_DIR}}." becomes "in /w.".
  const std::string dir = working_dir.string();
  std::vector<ExtensionInfo> out;
  auto guard = co_await extensions_mutex_.lock();
  for (const auto& [key, entry] : extensions_) {
    ExtensionInfo info;
    info.name = key;
    info.instructions = entry.client->get_instructions().value_or("");
    std::size_t pos = 0;
    constexpr std::string_view placeholder = "{{WORKING_DIR}}";
    while ((pos = info.instructions.find(placeholder, pos)) != std::string::npos) {
      info.instructions.replace(pos, placeholder.size(), dir);
      // Continues after the inserted path, so a placeholder inside the path itself is not replaced
      // again.
      pos += dir.size();
    }
    info.has_resources = offers_resources(entry);
    out.push_back(std::move(info));
  }
  co_return out;
}

async::Task<bool> ExtensionManager::any_extension_has_resources() {
  auto guard = co_await extensions_mutex_.lock();
  co_return std::any_of(extensions_.begin(), extensions_.end(),
                        [](const auto& item) { return offers_resources(item.second); });
}

// Gathers texts from platform extensions and from builtin ones that the platform registry knows.
// Handles are collected under the lock and asked after it is released, so a slow answer does not
// block changes to the map.
async::Task<std::vector<std::string>> ExtensionManager::collect_moim(std::string session_id) {
  std::vector<std::pair<std::string, McpClientHandle>> sources;
  {
    auto guard = co_await extensions_mutex_.lock();
    for (const auto& [key, entry] : extensions_) {
      const auto type = entry.config.type();
      const bool platform = type == extension::ExtensionKind::platform;
      const bool registered_builtin = type == extension::ExtensionKind::builtin &&
                                      find_platform_extension(normalize_extension_name(entry.config.name()));
      if (platform || registered_builtin) sources.emplace_back(key, entry.client);
    }
  }
  // Fixes the order of the texts by key, whatever the map's order; the clients are then asked one
  // after another.
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& [key, client] : sources) {
    auto text = co_await client->get_moim(session_id);
    // Only a missing text is skipped; an empty one is still returned.
    if (!text) continue;
    log_moim(key, *text);
    texts.push_back(std::move(*text));
  }
  co_return texts;
}

// The profile decides only when it lists extensions; otherwise the configured default applies.
bool ExtensionManager::host_supports_apps() const {
  if (options_.client_profile && options_.client_profile->extensions) {
    return options_.client_profile->extensions->contains(std::string(kAppUiExtension));
  }
  return options_.default_app_support;
}

// Expects a key that is already normalised, and returns the handle by value so the caller can use
// it without the lock.
async::Task<std::optional<McpClientHandle>> ExtensionManager::client_for(std::string key) {
  auto guard = co_await extensions_mutex_.lock();
  auto it = extensions_.find(key);
  if (it == extensions_.end()) co_return std::nullopt;
  co_return it->second.client;
}

// Turns a requested name into a route, refusing with an error object at the first check that
// fails: listing, lookup, owner, requested extension, app visibility, a loaded client, and the
// extension's allowed tools.
async::Task<std::expected<ToolRoute, mcp::ErrorObject>> ExtensionManager::resolve_tool_route(
    std::string requested, std::string session_id, std::optional<std::string> extension, bool app_client) {
  auto tools = co_await list_all_tools(std::move(session_id));
  if (!tools) {
    co_return std::unexpected(
        refusal(mcp::error_code::internal_error, fmt::format("Failed to get tools: {}", tools.error().display())));
  }
  TOVAN_CO_TRY(auto found, find_routed_tool(**tools, requested));
  const mcp::Tool& tool = *found.tool;
  const std::string& current = found.current_name;

  std::string owner;
  // The ownership mark comes first because unprefixed tools have no owner in their name. Without
  // it, "git__commit__all" is split at the first "__" and belongs to "git".
  if (auto from_meta = extension_name_from_meta(tool)) {
    owner = std::move(*from_meta);
  } else if (auto sep = current.find("__"); sep != std::string::npos) {
    owner = normalize_extension_name(std::string_view(current).substr(0, sep));
  } else {
    co_return std::unexpected(refusal(kResourceNotFound, fmt::format("Tool '{}' has no owner", current)));
  }
  // Both sides are normalised, so spelling differences that normalising removes do not matter;
  // with no extension given, any owner will do.
  if (extension && normalize_extension_name(*extension) != normalize_extension_name(owner)) {
    co_return std::unexpected(
        refusal(kResourceNotFound, fmt::format("Tool '{}' not found for extension", requested)));
  }
  if (app_client && !is_tool_visible_to_apps(tool)) {
    co_return std::unexpected(refusal(mcp::error_code::invalid_params, "Tool is not visible to app clients"));
  }
  const std::string prefix = owner + "__";
  // For owner "git", "git__commit" is sent to the server as "commit"; a name without the prefix is
  // sent unchanged.
  std::string server_name = current.starts_with(prefix) ? current.substr(prefix.size()) : current;

  // The tool list can be older than the map, so the extension may have been removed since it was
  // listed.
  auto client = co_await client_for(normalize_extension_name(owner));
  if (!client) {
    co_return std::unexpected(
        refusal(kResourceNotFound, fmt::format("Extension '{}' not found for tool '{}'", owner, current)));
  }
  ToolRoute route;
  route.owner = owner;
  route.server_tool_name = server_name;
  if (const Json* meta = tool_meta(tool)) route.tool_meta = *meta;
  route.ui_resource_uri = ui_resource_uri(tool);
  route.client = std::move(*client);

  bool available = true;
  {
    auto guard = co_await extensions_mutex_.lock();
    auto it = extensions_.find(owner);
    if (it != extensions_.end()) available = is_tool_available(it->second.config, server_name);
  }
  if (!available) {
    co_return std::unexpected(refusal(
        kResourceNotFound, fmt::format("Tool '{}' is not available for extension '{}'", server_name, owner)));
  }
  co_return route;
}

// Prepares a call without running it: the returned result does its work only when awaited, so the
// caller can start reading the notifications first.
async::Task<std::expected<DispatchedToolCall, mcp::ErrorObject>> ExtensionManager::dispatch_tool_call(
    mcp::CallToolParams call, ToolInvocationContext context, async::CancellationToken token,
    std::optional<std::string> extension, bool app_client) {
  TOVAN_CO_TRY(auto route, co_await resolve_tool_route(call.name, context.session_id, std::move(extension), app_client));

  std::optional<Json> arguments = call.arguments;
  // Subscribes before the call can start, so that notifications sent early in the call are not
  // missed.
  NotificationReceiver subscription = co_await route.client->subscribe();
  const bool app_support = host_supports_apps();

  DispatchedToolCall dispatched;
  // An absent or empty request id gets no registration; a pair that is already taken leaves
  // action_required empty, and the call goes ahead.
  if (options_.elicitation && context.tool_call_request_id && !context.tool_call_request_id->empty()) {
    dispatched.action_required =
        ActionRequiredRegistration::open(options_.elicitation, context.session_id, *context.tool_call_request_id);
  }
  ToolInvocationContext call_context = context;
  // A caller that brought its own sender receives the call's notifications there, so the stream
  // carries only the subscription.
  if (context.notifications) {
    dispatched.notifications = NotificationStream(std::move(subscription));
  } else if (context.tool_call_request_id) {
    // With a request id but no sender, the call gets its own bounded channel, whose receiving end
    // is merged with the subscription.
    auto channel = async::make_channel<ServerNotification>(call_notification_capacity);
    call_context = context.with_notification_sender(std::move(channel.first));
    dispatched.notifications = NotificationStream(std::move(subscription), std::move(channel.second));
  } else {
    dispatched.notifications = NotificationStream(std::move(subscription));
  }
  // Taken out beforehand because route is moved in the same call below, and the order in which
  // arguments are evaluated is unspecified.
  std::string server_name = route.server_tool_name;
  dispatched.result = tool_call_future(std::move(server_name), std::move(arguments), std::move(call_context),
                                       std::move(route), token, app_support);
  co_return dispatched;
}

}  // namespace tovan::extension_manager
