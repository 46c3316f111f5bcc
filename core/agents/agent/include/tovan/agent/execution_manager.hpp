#pragma once
// The agents of all sessions: one agent per session in a least-recently-used cache of
// bounded size, built at most once at a time per session, rebuilt from the stored
// session after eviction; and the registry of active operations (one cancellation
// token per busy session).

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/async/async_mutex.hpp>

namespace tovan::agent {

// Builds the agent of a session (its mode, provider and extensions restored).
using AgentBuilder =
    std::function<async::Task<Result<std::shared_ptr<Agent>>>(std::string session_id)>;

struct AgentForSession {
  std::shared_ptr<Agent> agent;
  bool created = false;
};

class ExecutionManager {
public:
  static constexpr std::size_t kDefaultCapacity = 100;

  // A capacity of none or 0 gives 100.
  ExecutionManager(std::optional<std::size_t> capacity, AgentBuilder builder);

  // The cached agent (made most recently used), or a newly built one. Two callers for
  // one uncached session build it once; the loser gets the winner's agent.
  async::Task<Result<AgentForSession>> agent_for_session(std::string session_id);
  // Makes sure the session has a live agent, without handing it out.
  async::Task<Result<void>> ensure_session_agent(std::string session_id);
  // Cancels the session's active operation and drops its agent.
  void remove_session(const std::string& session_id);
  // Most recently used first; does not change recency.
  [[nodiscard]] std::vector<std::string> loaded_session_ids() const;
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::size_t creation_locks() const;

  // Given to agents that end up without a provider.
  void set_default_provider(provider::ProviderPtr provider, provider::ModelConfig config);

  // ---- active operations ----
  // The token of a new operation of the session, replacing (and cancelling) an earlier one.
  async::CancellationToken begin_operation(const std::string& session_id);
  // Cancels the session's operation; false when it had none.
  bool cancel_operation(const std::string& session_id);
  // Forgets the session's token without cancelling it; other holders keep theirs.
  void release_session_token(const std::string& session_id);

private:
  std::shared_ptr<Agent> lookup(const std::string& session_id);
  // Inserts unless present; gives the agent that is cached afterwards and the evicted id.
  std::pair<std::shared_ptr<Agent>, std::optional<std::string>> insert(const std::string& session_id,
                                                                      std::shared_ptr<Agent> agent, bool& inserted);
  std::shared_ptr<async::AsyncMutex> creation_lock(const std::string& session_id);
  void release_creation_lock(const std::string& session_id);

  std::size_t capacity_;
  AgentBuilder builder_;

  mutable std::mutex cache_mutex_;
  std::list<std::pair<std::string, std::shared_ptr<Agent>>> order_;  // most recent first
  std::unordered_map<std::string, decltype(order_)::iterator> index_;

  mutable std::mutex locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<async::AsyncMutex>> creation_locks_;

  mutable std::mutex provider_mutex_;
  provider::ProviderPtr default_provider_;
  std::optional<provider::ModelConfig> default_config_;

  mutable std::mutex operations_mutex_;
  std::unordered_map<std::string, async::CancellationSource> operations_;
};

}  // namespace tovan::agent
