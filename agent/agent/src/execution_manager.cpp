/*
 * Keeps a bounded, least-recently-used cache of agents keyed by session id, and rebuilds an agent
 * from its stored session when the cache has none. A request goes through agent_for_session: cache
 * lookup, then a per-session async lock, a second lookup, build, and insert, which may push out
 * the agent used longest ago. The cache, the creation locks, the default provider and the running
 * operations each have their own mutex, released before any co_await. The async creation lock, by
 * contrast, is held for the whole build. Running operations are tracked apart from the cache, so a
 * session can have one without a cached agent.
 */
#include "tovan/agent/execution_manager.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include <tovan/agent/agent_configuration.hpp>
#include <tovan/agent/log_target.hpp>
#include <tovan/agent/registry_provider_source.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/settings.hpp>
#include <tovan/config/tovan_mode.hpp>
#include <tovan/log/log.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/agent/provider_mode.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tool_pipeline/stored_recipe_response.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

// The text of the ACP error of an agent that needs its user to sign in first; a session
// whose provider answers it is not served without that provider.
constexpr std::string_view kAuthenticationRequired = "Authentication required";

// Guards both the hook loader below and the manager pointer inside instance(). It is not
// recursive, so code that holds it must not call a function that locks it again.
std::mutex instance_mutex;
HookLoader& process_hook_loader() {
  static HookLoader loader;
  return loader;
}

}  // namespace

// Looks at each text of the error's chain, so added context does not hide the cause.
// "Authentication required" and "Setup failed: Authentication required" match; "Authentication
// required: sign in" does not, because the phrase must be the whole text or its end.
bool authentication_required(const Error& error) {
  return std::any_of(error.chain().begin(), error.chain().end(), [](const std::string& text) {
    return text == kAuthenticationRequired || text.ends_with(fmt::format(": {}", kAuthenticationRequired));
  });
}

// A capacity of zero counts as absent. With zero, insert would find the empty list full and read
// the back of an empty list.
ExecutionManager::ExecutionManager(std::optional<std::size_t> capacity, AgentConfig defaults,
                                   std::shared_ptr<ProviderSource> providers)
    : capacity_(capacity && *capacity > 0 ? *capacity : kDefaultCapacity),
      defaults_(std::move(defaults)),
      providers_(providers ? std::move(providers) : std::make_shared<RegistryProviderSource>()) {}

// A missing, unreadable or zero agent limit leaves the capacity as ManagerSettings initialises it,
// and the constructor has the last word on the default.
ManagerSettings ExecutionManager::settings_from(const config::Config& config) {
  ManagerSettings settings;
  if (auto capacity = config.get_param<std::uint64_t>("TOVAN_MAX_ACTIVE_AGENTS"); capacity && *capacity > 0) {
    settings.capacity = static_cast<std::size_t>(*capacity);
  }
  settings.mode = config::get_tovan_mode(config).value_or(provider::TovanMode::Auto);
  settings.session_naming_disabled = config::session_naming_disabled(config);
  return settings;
}

// Takes effect for the process-wide manager when set before the first successful instance() call,
// since that call copies the loader into the manager's defaults. A later change does not reach the
// manager already made.
void ExecutionManager::set_instance_hook_loader(HookLoader loader) {
  std::lock_guard lock(instance_mutex);
  process_hook_loader() = std::move(loader);
}

HookLoader ExecutionManager::instance_hook_loader() {
  std::lock_guard lock(instance_mutex);
  return process_hook_loader();
}

// Creates the manager on the first call that succeeds. A failure returns before the pointer is
// set, so the next call tries again. The mutex stays locked throughout, which keeps two first
// callers from making two managers.
Result<std::shared_ptr<ExecutionManager>> ExecutionManager::instance() {
  static std::shared_ptr<ExecutionManager> manager;
  std::lock_guard lock(instance_mutex);
  if (manager) return manager;
  auto storage = session::SessionStorage::global();
  if (!storage) return std::unexpected(session::to_error(storage.error()));
  auto permissions = permission::PermissionManager::instance();
  if (!permissions) return std::unexpected(permission::to_error(permissions.error()));
  const auto settings = settings_from(config::Config::global());
  AgentConfig defaults;
  defaults.sessions = std::make_shared<session::SessionManager>(std::move(*storage));
  defaults.permissions = std::move(*permissions);
  defaults.mode = settings.mode;
  defaults.session_naming_disabled = settings.session_naming_disabled;
  // Read directly because instance_hook_loader() would lock instance_mutex a second time and
  // block.
  defaults.load_hooks = process_hook_loader();
  manager = std::make_shared<ExecutionManager>(settings.capacity, std::move(defaults));
  return manager;
}

std::shared_ptr<Agent> ExecutionManager::lookup(const std::string& session_id) {
  std::lock_guard lock(cache_mutex_);
  auto it = index_.find(session_id);
  if (it == index_.end()) {
    return nullptr;
  }
  // A hit counts as a use. splice moves the node to the front without invalidating iterators, so
  // the one stored in index_ stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

// Returns the agent the cache holds afterwards, which is the existing one if the id was already
// there, and the id pushed out, if any. With capacity 2 and order B, A, inserting C evicts A and
// leaves C, B. Eviction drops just the cache's reference; a caller still holding the agent keeps
// it alive.
std::pair<std::shared_ptr<Agent>, std::optional<std::string>> ExecutionManager::insert(const std::string& session_id,
                                                                                      std::shared_ptr<Agent> agent,
                                                                                      bool& inserted) {
  std::lock_guard lock(cache_mutex_);
  if (auto it = index_.find(session_id); it != index_.end()) {
    inserted = false;
    order_.splice(order_.begin(), order_, it->second);
    return {it->second->second, std::nullopt};
  }
  std::optional<std::string> evicted;
  if (order_.size() >= capacity_) {
    evicted = order_.back().first;
    // The index entry goes first, while the list node that owns the key still exists.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(session_id, agent);
  index_[session_id] = order_.begin();
  inserted = true;
  return {std::move(agent), std::move(evicted)};
}

// Hands out shared ownership, so the mutex outlives its map entry for a task that still uses it,
// and the use count tells release_creation_lock whether anyone does.
std::shared_ptr<async::AsyncMutex> ExecutionManager::creation_lock(const std::string& session_id) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = creation_locks_[session_id];
  if (!slot) {
    slot = std::make_shared<async::AsyncMutex>();
  }
  return slot;
}

// A use count of 1 is the map's own reference. New copies are handed out under locks_mutex_, which
// is held here, so no task can pick up the mutex between the check and the erase.
void ExecutionManager::release_creation_lock(const std::string& session_id) {
  std::lock_guard lock(locks_mutex_);
  auto it = creation_locks_.find(session_id);
  // Kept while another task holds or waits for it.
  if (it != creation_locks_.end() && it->second.use_count() < 2) {
    creation_locks_.erase(it);
  }
}

std::size_t ExecutionManager::creation_locks() const {
  std::lock_guard lock(locks_mutex_);
  return creation_locks_.size();
}

// Succeeds without installing anything when no default provider is set, so an agent may still lack
// a provider afterwards.
async::Task<Result<void>> ExecutionManager::give_default_provider(Agent& agent, const std::string& session_id,
                                                                  provider::TovanMode mode) {
  provider::ProviderPtr fallback;
  {
    // The pointer is copied out so that the mutex is free again before the awaits below.
    std::lock_guard lock(provider_mutex_);
    fallback = default_provider_;
  }
  if (!fallback) co_return Result<void>{};
  // This configuration stays in use unless the active provider and model names are both known and
  // a configuration can be built from them.
  auto config = provider::ModelConfig::for_model("unknown");
  auto name = providers_->active_provider_name();
  auto model = providers_->active_model_name();
  if (name && model) {
    if (auto built = providers_->model_config_for(*name, *model)) config = std::move(*built);
  }
  auto installed = co_await agent.update_provider(fallback, std::move(config), session_id);
  if (!installed) co_return installed;
  // The mode is sent after the installation; a provider that cannot take it makes the whole build
  // fail, although the agent already has it.
  auto telling = tell_provider_mode(*fallback, mode, session_id);
  auto told = co_await std::move(telling);
  if (!told) co_return fail(fmt::format("Failed to propagate mode to provider: {}", told.error().display()));
  co_return Result<void>{};
}

// Order matters here: the session's mode must be in the config before the agent is made, and the
// provider must be restored before the extensions, because their loading asks the agent's provider
// which of them to start. A failed provider restore ends the build if the user must sign in;
// otherwise it is logged and the default provider takes over.
async::Task<Result<SessionAgent>> ExecutionManager::build(const std::string& session_id, AgentRequest request) {
  SessionAgent built;
  built.created = true;
  AgentConfig config = defaults_;
  // The request's values replace the defaults', absent ones included.
  config.client_profile = std::move(request.client_profile);
  config.client_events = std::move(request.client_events);
  config.login_shell_path = request.login_shell_path;
  auto session = co_await defaults_.sessions->get_session(session_id, false);
  if (session) {
    config.mode = session->tovan_mode;
    log::info(kExecutionLogTarget, "Session loaded",
              {{"tovan_mode", std::string(session_record::to_text(session->tovan_mode))}, {"session_id", session_id}});
  }
  // Copied out because the config is moved into the agent on the next line.
  const provider::TovanMode mode = config.mode;
  built.agent = Agent::with_config(std::move(config));
  auto& agent = built.agent;

  // A session that cannot be loaded gets an agent all the same, with nothing restored.
  if (session) {
    if (session->provider_name) {
      log::info(kExecutionLogTarget, fmt::format("Restoring evicted session {} (provider: {})", session_id, *session->provider_name));
      auto configured = co_await configure_from_session(*agent, *session, *providers_);
      if (!configured) {
        if (authentication_required(configured.error())) co_return std::unexpected(std::move(configured.error()));
        log::warn(kExecutionLogTarget, fmt::format("Failed to restore provider for session {}: {}", session_id,
                                       configured.error().message()));
      }
    }
    built.extension_results = co_await load_extensions_from_session(agent, *session);
    if (session->recipe) {
      TOVAN_CO_TRY_VOID(agent->add_final_output_tool(tool_pipeline::stored_recipe_response(*session->recipe)));
    }
  }
  // Reached without a provider when the session could not be loaded, names none, or failed to
  // restore it.
  if (!agent->provider()) {
    TOVAN_CO_TRY_VOID(co_await give_default_provider(*agent, session_id, mode));
  }
  co_return built;
}

// Concurrent calls for one session build one agent: the first holds the creation lock while the
// others wait and then find its result in the cache. On a cache hit the request's values are not
// applied to the existing agent, and no extension results are returned.
async::Task<Result<SessionAgent>> ExecutionManager::agent_for_session(std::string session_id, AgentRequest request) {
  if (auto cached = lookup(session_id)) {
    co_return SessionAgent{{}, std::move(cached), false};
  }
  std::optional<Result<SessionAgent>> result;
  std::optional<std::string> evicted;
  {
    auto lock = creation_lock(session_id);
    auto guard = co_await lock->lock();
    // Needed after the wait, since the previous holder may have cached the agent in the meantime.
    if (auto cached = lookup(session_id)) {
      co_return SessionAgent{{}, std::move(cached), false};
    }
    result = co_await build(session_id, std::move(request));
    if (*result) {
      bool inserted = false;
      auto [cached, dropped] = insert(session_id, (*result)->agent, inserted);
      evicted = std::move(dropped);
      if (!inserted) {
        // Another path cached an agent meanwhile; it wins.
        result = SessionAgent{{}, std::move(cached), false};
      }
    }
  }
  // The locks are released out here because the block above held a shared reference of its own,
  // which would keep the entry in the map. After a successful build the session's entry stays
  // until eviction or removal.
  if (evicted) {
    release_creation_lock(*evicted);
  }
  if (!*result) {
    // The built agent and its started extensions go; a later call starts over.
    release_creation_lock(session_id);
  }
  co_return std::move(*result);
}

void ExecutionManager::remove_session(const std::string& session_id) {
  std::optional<async::CancellationSource> operation;
  {
    std::unique_lock lock(operations_mutex_);
    if (auto it = operations_.find(session_id); it != operations_.end()) {
      operation = std::move(it->second);
      operations_.erase(it);
    }
  }
  // The source was taken out of the map first, so the cancellation runs without operations_mutex_
  // held, and a later complete_operation for this session finds nothing to erase.
  if (operation) {
    operation->cancel();
  }
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = index_.find(session_id); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
  }
  // Also for a session the cache never held.
  release_creation_lock(session_id);
  log::info(kExecutionLogTarget, fmt::format("Removed session {}", session_id));
}

// Ids come most recently used first; listing them does not count as a use.
std::vector<std::string> ExecutionManager::loaded_session_ids() const {
  std::lock_guard lock(cache_mutex_);
  std::vector<std::string> ids;
  ids.reserve(std::max<std::size_t>(4, order_.size()));
  for (const auto& [id, agent] : order_) {
    ids.push_back(id);
  }
  return ids;
}

// Affects agents built from now on; cached agents keep the provider they have. A null pointer
// turns the fallback off.
void ExecutionManager::set_default_provider(provider::ProviderPtr provider) {
  std::lock_guard lock(provider_mutex_);
  default_provider_ = std::move(provider);
}

// Allows one operation per session: a second is refused and the first stays registered. Each
// success needs a complete_operation call, or the session stays busy until it is removed.
Result<void> ExecutionManager::register_operation(const std::string& session_id, async::CancellationSource operation) {
  std::unique_lock lock(operations_mutex_);
  if (operations_.contains(session_id)) {
    return std::unexpected(Error(fmt::format("Session '{}' is currently busy", session_id)));
  }
  operations_.emplace(session_id, std::move(operation));
  return {};
}

void ExecutionManager::complete_operation(const std::string& session_id) {
  std::unique_lock lock(operations_mutex_);
  operations_.erase(session_id);
}

// Signals the operation but leaves it registered, so the session remains busy until
// complete_operation or remove_session erases it. The map itself does not change, hence the shared
// lock.
Result<void> ExecutionManager::cancel_operation(const std::string& session_id) {
  std::shared_lock lock(operations_mutex_);
  auto it = operations_.find(session_id);
  if (it == operations_.end()) {
    return std::unexpected(Error(fmt::format("No active operation for session {}", session_id)));
  }
  it->second.cancel();
  return {};
}

bool ExecutionManager::has_active_operation(const std::string& session_id) const {
  std::shared_lock lock(operations_mutex_);
  return operations_.contains(session_id);
}

// Drops the returned agent and passes on errors; the agent stays reachable through the cache.
async::Task<Result<void>> ExecutionManager::ensure_session_agent(std::string session_id) {
  TOVAN_CO_TRY_VOID(co_await agent_for_session(std::move(session_id)));
  co_return Result<void>{};
}

}  // namespace tovan::agent
