/*
 * Keeps at most capacity_ agents in a recency-ordered list, with a map from session id to list
 * node, and builds them on demand. A request tries the cache, then takes the session's creation
 * lock, looks again, builds, gives the agent the default provider if it has none, and inserts it.
 * Active operations live in their own map of cancellation sources, independent of the cache. Each
 * std::mutex guards its own fields; none is held across a co_await or while another is taken.
 */
#include "tovan/agent/execution_manager.hpp"

#include <fmt/format.h>

#include <tovan/log/log.hpp>

namespace tovan::agent {
namespace {
constexpr std::string_view kTarget = "tovan::agents::agent";
}

// The capacity is at least 1, so insert never evicts from an empty list.
ExecutionManager::ExecutionManager(std::optional<std::size_t> capacity, AgentBuilder builder)
    : capacity_(capacity && *capacity > 0 ? *capacity : kDefaultCapacity), builder_(std::move(builder)) {}

std::shared_ptr<Agent> ExecutionManager::lookup(const std::string& session_id) {
  std::lock_guard lock(cache_mutex_);
  auto it = index_.find(session_id);
  if (it == index_.end()) {
    return nullptr;
  }
  // Splicing relinks the node without invalidating its iterator, so index_ needs no update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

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
  // With capacity 2 and the order B, A, inserting C evicts A and leaves C, B. The evicted agent
  // lives on while a caller still holds it.
  if (order_.size() >= capacity_) {
    evicted = order_.back().first;
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(session_id, agent);
  index_[session_id] = order_.begin();
  inserted = true;
  return {std::move(agent), std::move(evicted)};
}

std::shared_ptr<async::AsyncMutex> ExecutionManager::creation_lock(const std::string& session_id) {
  std::lock_guard lock(locks_mutex_);
  auto& slot = creation_locks_[session_id];
  if (!slot) {
    slot = std::make_shared<async::AsyncMutex>();
  }
  return slot;
}

// Copies are taken from the map only under locks_mutex_, so a count of 1 means the map is the sole
// owner and no one can join before the erase. Erasing a shared mutex would let a later caller get
// a fresh one and build beside the current holder.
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

async::Task<Result<AgentForSession>> ExecutionManager::agent_for_session(std::string session_id) {
  if (auto cached = lookup(session_id)) {
    co_return AgentForSession{std::move(cached), false};
  }
  std::optional<AgentForSession> result;
  std::optional<Error> failure;
  std::optional<std::string> evicted;
  {
    auto lock = creation_lock(session_id);
    auto guard = co_await lock->lock();
    // An earlier holder of the lock may have built the agent while this caller waited.
    if (auto cached = lookup(session_id)) {
      co_return AgentForSession{std::move(cached), false};
    }
    auto built = co_await builder_(session_id);
    if (!built) {
      failure = std::move(built.error());
    } else {
      std::shared_ptr<Agent> agent = std::move(*built);
      // Starts out as success, so an agent that has its own provider, or for which no default is
      // set, goes into the cache as it is.
      Result<void> installed;
      if (!agent->provider()) {
        provider::ProviderPtr fallback;
        provider::ModelConfig config = provider::ModelConfig::for_model("unknown");
        {
          std::lock_guard provider_lock(provider_mutex_);
          fallback = default_provider_;
          if (default_config_) {
            config = *default_config_;
          }
        }
        if (fallback) {
          installed = co_await agent->update_provider(std::move(fallback), std::move(config), session_id);
        }
      }
      if (!installed) {
        failure = std::move(installed.error());
      } else {
        bool inserted = false;
        auto [cached, dropped] = insert(session_id, std::move(agent), inserted);
        evicted = std::move(dropped);
        result = AgentForSession{std::move(cached), inserted};
      }
    }
  }
  // Both releases wait until the block above has ended: before that, the local lock counts as a
  // second owner and a failed session's entry would stay. After a success the entry is kept at
  // least until eviction or removal.
  if (evicted) {
    release_creation_lock(*evicted);
  }
  if (failure) {
    release_creation_lock(session_id);
    co_return std::unexpected(std::move(*failure));
  }
  co_return std::move(*result);
}

void ExecutionManager::remove_session(const std::string& session_id) {
  // Done even when no agent is cached, since an operation can be registered without one.
  cancel_operation(session_id);
  bool held = false;
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = index_.find(session_id); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
      held = true;
    }
  }
  if (held) {
    release_creation_lock(session_id);
    log::info(kTarget, fmt::format("Removed session {}", session_id));
  }
}

std::vector<std::string> ExecutionManager::loaded_session_ids() const {
  std::lock_guard lock(cache_mutex_);
  std::vector<std::string> ids;
  ids.reserve(std::max<std::size_t>(4, order_.size()));
  for (const auto& [id, agent] : order_) {
    ids.push_back(id);
  }
  return ids;
}

void ExecutionManager::set_default_provider(provider::ProviderPtr provider, provider::ModelConfig config) {
  std::lock_guard lock(provider_mutex_);
  default_provider_ = std::move(provider);
  default_config_ = std::move(config);
}

async::CancellationToken ExecutionManager::begin_operation(const std::string& session_id) {
  std::lock_guard lock(operations_mutex_);
  auto [it, fresh] = operations_.try_emplace(session_id);
  if (!fresh) {
    it->second.cancel();
    // A cancelled source would give out cancelled tokens, so the new operation needs a fresh one.
    it->second = async::CancellationSource();
  }
  return it->second.token();
}

bool ExecutionManager::cancel_operation(const std::string& session_id) {
  std::lock_guard lock(operations_mutex_);
  auto it = operations_.find(session_id);
  if (it == operations_.end()) {
    return false;
  }
  it->second.cancel();
  operations_.erase(it);
  return true;
}

void ExecutionManager::release_session_token(const std::string& session_id) {
  std::lock_guard lock(operations_mutex_);
  operations_.erase(session_id);
}

async::Task<Result<void>> ExecutionManager::ensure_session_agent(std::string session_id) {
  auto got = co_await agent_for_session(std::move(session_id));
  if (!got) {
    co_return std::unexpected(std::move(got.error()));
  }
  co_return Result<void>{};
}

}  // namespace tovan::agent
