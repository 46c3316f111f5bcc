#pragma once
// The agents of all sessions: one agent per session in a least-recently-used cache of
// bounded size, built at most once at a time per session from the stored session (its
// mode, provider, extensions and final-output tool restored), rebuilt after eviction;
// and the registry of active operations (one cancellation token per busy session).
//
//   auto manager = ExecutionManager::instance();   // the process's, sized by TOVAN_MAX_ACTIVE_AGENTS
//   auto served = co_await (*manager)->agent_for_session(session_id);

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/agent_config.hpp>
#include <tovan/agent/extension_loading.hpp>
#include <tovan/async/async_mutex.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::agent {

class ProviderSource;

// Whether a failure, or any of its causes, is the ACP error of an outside agent serving as
// the provider that wants its user to sign in first.
[[nodiscard]] bool authentication_required(const Error& error);

struct SessionAgent {
  // The starts of the session's recorded extensions; empty unless this call built the agent.
  std::vector<ExtensionLoadResult> extension_results;
  std::shared_ptr<Agent> agent;
  bool created = false;
};

// What a front end hands over with its request for a session's agent. Only a request
// that builds the agent uses them; a cached agent keeps the values it was built with.
struct AgentRequest {
  std::optional<extension_manager::ClientProfile> client_profile;
  std::optional<session_naming_task::SessionNameEvents> client_events;
  std::optional<bool> login_shell_path;
};

// What the process-wide manager takes from the configuration; unreadable values give
// the defaults.
struct ManagerSettings {
  std::size_t capacity = 100;                            // TOVAN_MAX_ACTIVE_AGENTS; 0 gives 100
  provider::TovanMode mode = provider::TovanMode::Auto;  // TOVAN_MODE
  bool session_naming_disabled = false;                  // TOVAN_DISABLE_SESSION_NAMING
};

class ExecutionManager {
public:
  static constexpr std::size_t kDefaultCapacity = 100;

  // A capacity of none or 0 gives 100. Agents start from `defaults`; their mode is the
  // stored session's, else the defaults' mode. `providers` restores a session's provider
  // (none: the provider registry and the process configuration).
  ExecutionManager(std::optional<std::size_t> capacity, AgentConfig defaults,
                   std::shared_ptr<ProviderSource> providers = nullptr);

  // The process's manager, built on first use over the process's session and permission
  // stores; later calls get the same one. Fails only when a store cannot be opened.
  static Result<std::shared_ptr<ExecutionManager>> instance();
  // Where the agents of the process's managers get their hook rules; set at program start,
  // before the first manager is built.
  static void set_instance_hook_loader(HookLoader loader);
  [[nodiscard]] static HookLoader instance_hook_loader();
  [[nodiscard]] static ManagerSettings settings_from(const config::Config& config);

  // The cached agent (made most recently used), or one built from the stored session
  // and the request. Two callers for one uncached session build it once; the other gets
  // that agent.
  async::Task<Result<SessionAgent>> agent_for_session(std::string session_id, AgentRequest request = {});
  // Makes sure the session has a live agent, without handing it out.
  async::Task<Result<void>> ensure_session_agent(std::string session_id);
  // Cancels the session's active operation and drops its agent.
  void remove_session(const std::string& session_id);
  // Most recently used first; does not change recency.
  [[nodiscard]] std::vector<std::string> loaded_session_ids() const;
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] const AgentConfig& agent_defaults() const { return defaults_; }
  [[nodiscard]] std::size_t creation_locks() const;

  // Given to agents that end up without a provider, with the configured model.
  void set_default_provider(provider::ProviderPtr provider);

  // ---- active operations ----
  // At most one per session. An entry stays from registration until completion or
  // removal of the session, also once cancelled.
  // Records a handle of the operation's cancellation (the caller keeps its own), or "Session '{}' is currently busy" while an entry exists.
  Result<void> register_operation(const std::string& session_id, async::CancellationSource operation);
  // Forgets the session's entry without cancelling it; nothing when there is none.
  void complete_operation(const std::string& session_id);
  // Cancels the session's token and keeps the entry, or "No active operation for session {}".
  Result<void> cancel_operation(const std::string& session_id);
  [[nodiscard]] bool has_active_operation(const std::string& session_id) const;

private:
  async::Task<Result<SessionAgent>> build(const std::string& session_id, AgentRequest request);
  async::Task<Result<void>> give_default_provider(Agent& agent, const std::string& session_id,
                                                  provider::TovanMode mode);
  std::shared_ptr<Agent> lookup(const std::string& session_id);
  // Inserts unless present; gives the agent that is cached afterwards and the evicted id.
  std::pair<std::shared_ptr<Agent>, std::optional<std::string>> insert(const std::string& session_id,
                                                                      std::shared_ptr<Agent> agent, bool& inserted);
  std::shared_ptr<async::AsyncMutex> creation_lock(const std::string& session_id);
  void release_creation_lock(const std::string& session_id);

  // The thread mutexes below are held only for single table operations, never across a wait.
  std::size_t capacity_;
  AgentConfig defaults_;
  std::shared_ptr<ProviderSource> providers_;

  mutable std::mutex cache_mutex_;
  std::list<std::pair<std::string, std::shared_ptr<Agent>>> order_;  // most recent first
  std::unordered_map<std::string, decltype(order_)::iterator> index_;

  mutable std::mutex locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<async::AsyncMutex>> creation_locks_;

  mutable std::mutex provider_mutex_;
  provider::ProviderPtr default_provider_;

  mutable std::shared_mutex operations_mutex_;
  std::unordered_map<std::string, async::CancellationSource> operations_;
};

}  // namespace tovan::agent
