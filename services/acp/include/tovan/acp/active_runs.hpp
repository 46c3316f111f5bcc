#pragma once
// The prompt turns running on one server, one a session, shared by every connection.
//
// A plain mutex guards the table, held only for one lookup or change and never across a
// suspension: every turn passes the table several times, and an asynchronous mutex hands
// each waiter the lock through the executor's queue, so under load the turns queued
// behind one another's hand-offs. Tokens are cancelled and agents let go outside it.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tovan/async/cancellation_token.hpp>

namespace tovan::agent {
class Agent;
}  // namespace tovan::agent

namespace tovan::acp::server {

// One prompt turn in progress.
struct ActiveRun {
  std::string run_id;  // "run_" and a random version-4 UUID
  async::CancellationSource cancel_token;
  std::shared_ptr<agent::Agent> agent;
};

class ActiveRuns {
public:
  // Why a run was not registered: the server is shutting down, or the session runs
  // `running_id` already.
  struct Refusal {
    bool shutting_down = false;
    std::string running_id;
  };
  // Makes `run` the session's running turn, unless the session has one or `shutdown` is
  // cancelled (then `run`'s token is cancelled too). The check and the entry are one
  // step, so a shutdown that cancels `shutdown` and then lists the runs sees every run
  // that got in.
  std::expected<void, Refusal> register_run(const std::string& session_id, ActiveRun run,
                                            const async::CancellationSource& shutdown);
  // Removes the session's entry when it still is the run `run_id`, giving its agent back
  // (for the caller to let go); none when it was not there.
  std::optional<std::shared_ptr<agent::Agent>> finish_run(const std::string& session_id, const std::string& run_id);
  // Cancels the session's running turn; false when it has none.
  bool cancel(const std::string& session_id);
  // The session's running turn.
  [[nodiscard]] std::optional<ActiveRun> find(const std::string& session_id) const;
  // Every running turn with its session, as the table stands.
  [[nodiscard]] std::vector<std::pair<std::string, ActiveRun>> list() const;
  [[nodiscard]] std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ActiveRun> runs_;
};

}  // namespace tovan::acp::server
