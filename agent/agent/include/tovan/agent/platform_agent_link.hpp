#pragma once
// What a platform extension may reach of the agent that started it: the agent itself,
// held weakly so an extension never keeps its owner alive, and the shared stores the
// agent was built with. The agent hands it to its extension manager's platform context
// (as `extra`); extensions that need it read it back with platform_agent_link().

#include <memory>

namespace tovan::permission {
class PermissionManager;
}
namespace tovan::scheduler {
class SchedulerTrait;
}

namespace tovan::agent {

class Agent;

struct PlatformAgentLink {
  std::weak_ptr<Agent> agent;
  std::shared_ptr<permission::PermissionManager> permissions;
  std::shared_ptr<scheduler::SchedulerTrait> scheduler;
};

// The link stored in a platform context's `extra`, or null when the context carries none.
[[nodiscard]] inline std::shared_ptr<PlatformAgentLink> platform_agent_link(const std::shared_ptr<void>& extra) {
  return std::static_pointer_cast<PlatformAgentLink>(extra);
}

}  // namespace tovan::agent
