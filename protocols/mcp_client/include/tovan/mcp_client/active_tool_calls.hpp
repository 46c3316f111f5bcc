#pragma once
// The tool calls running on one connection, per agent session, so that a server's
// question during a call can be tied to it. A plain lock guards the map: every use is
// one short insertion, removal or look-up.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovan::mcp_client {

class ActiveToolCalls : public std::enable_shared_from_this<ActiveToolCalls> {
public:
  // One registration; releasing it removes the first equal entry of its session.
  class Guard {
  public:
    Guard() = default;  // empty: stands for no registration
    Guard(Guard&& o) noexcept = default;
    Guard& operator=(Guard&& o) noexcept {
      release();
      map_ = std::move(o.map_);
      session_ = std::move(o.session_);
      id_ = std::move(o.id_);
      return *this;
    }
    ~Guard() { release(); }
    [[nodiscard]] bool armed() const { return map_ != nullptr; }
    void release();

  private:
    friend class ActiveToolCalls;
    std::shared_ptr<ActiveToolCalls> map_;
    std::string session_;
    std::string id_;
  };

  static std::shared_ptr<ActiveToolCalls> create() { return std::shared_ptr<ActiveToolCalls>(new ActiveToolCalls()); }

  [[nodiscard]] Guard register_call(const std::string& session_id, const std::string& tool_call_request_id);
  // The identifiers running for a session, in registration order.
  [[nodiscard]] std::vector<std::string> calls(const std::string& session_id) const;
  [[nodiscard]] bool has_session(const std::string& session_id) const;

private:
  ActiveToolCalls() = default;
  void remove(const std::string& session_id, const std::string& id);
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> calls_;
};

}  // namespace tovan::mcp_client
