#include "tovan/acp/active_runs.hpp"

#include <tovan/agent/agent.hpp>

namespace tovan::acp::server {

std::expected<void, ActiveRuns::Refusal> ActiveRuns::register_run(const std::string& session_id, ActiveRun run,
                                                                  const async::CancellationSource& shutdown) {
  {
    std::lock_guard lock(mutex_);
    if (!shutdown.is_cancelled()) {
      auto it = runs_.find(session_id);
      if (it != runs_.end()) return std::unexpected(Refusal{.running_id = it->second.run_id});
      runs_.emplace(session_id, std::move(run));
      return {};
    }
  }
  run.cancel_token.cancel();
  return std::unexpected(Refusal{.shutting_down = true});
}

std::optional<std::shared_ptr<agent::Agent>> ActiveRuns::finish_run(const std::string& session_id,
                                                                    const std::string& run_id) {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(session_id);
  if (it == runs_.end() || it->second.run_id != run_id) return std::nullopt;
  std::shared_ptr<agent::Agent> agent = std::move(it->second.agent);
  runs_.erase(it);
  return agent;
}

bool ActiveRuns::cancel(const std::string& session_id) {
  std::optional<async::CancellationSource> token;
  {
    std::lock_guard lock(mutex_);
    if (auto it = runs_.find(session_id); it != runs_.end()) token = it->second.cancel_token;
  }
  if (!token) return false;
  token->cancel();
  return true;
}

std::optional<ActiveRun> ActiveRuns::find(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(session_id);
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, ActiveRun>> ActiveRuns::list() const {
  std::lock_guard lock(mutex_);
  return {runs_.begin(), runs_.end()};
}

std::size_t ActiveRuns::size() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

}  // namespace tovan::acp::server
