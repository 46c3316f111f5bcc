#pragma once
// The session agents of one connection and the sessions closed on it.
//
// A plain mutex guards both, held only for one lookup or change and never across a
// suspension; an agent taken out or replaced is given back for the caller to let go
// outside it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovan::agent {
class Agent;
}  // namespace tovan::agent

namespace tovan::acp::server {

class SessionTable {
public:
  // A session as the table has it: closed here, its agent (none when it has none here).
  struct Entry {
    bool closed = false;
    std::shared_ptr<agent::Agent> agent;
  };
  [[nodiscard]] Entry find(const std::string& session_id) const;
  [[nodiscard]] bool contains(const std::string& session_id) const;
  // Puts the agent in, giving back the one it replaced.
  [[nodiscard]] std::shared_ptr<agent::Agent> put(const std::string& session_id, std::shared_ptr<agent::Agent> agent);
  // Takes the session's agent out.
  [[nodiscard]] std::shared_ptr<agent::Agent> take(const std::string& session_id);
  [[nodiscard]] std::vector<std::string> ids() const;
  [[nodiscard]] std::vector<std::shared_ptr<agent::Agent>> agents() const;
  [[nodiscard]] std::size_t size() const;

  // A closed session takes no new turn until it is loaded again.
  void close(const std::string& session_id);
  void reopen(const std::string& session_id);
  [[nodiscard]] bool is_closed(const std::string& session_id) const;

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<agent::Agent>> agents_;
  std::unordered_set<std::string> closed_;
};

}  // namespace tovan::acp::server
