#pragma once
// After a tool round in which the model changed the set of extensions, the session
// records the extensions loaded now.

#include <set>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

inline constexpr std::string_view kManageExtensionsTool = "extensionmanager__manage_extensions";

class ExtensionChangeSave {
public:
  explicit ExtensionChangeSave(const std::vector<conversation::ToolRequest>& requests);

  // An extension-management call that ended in an error cancels the save of the round.
  void on_outcome(const std::string& request_id, bool error);

  // Saves when the round asked for a change and none of those calls failed; a failed save
  // is only logged. (The next turn lists its tools afresh anyway.)
  async::Task<void> finish(Agent& agent, std::string session_id);

private:
  std::set<std::string> requests_;
  bool succeeded_ = true;
};

}  // namespace tovan::agent
