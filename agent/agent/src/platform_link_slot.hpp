#pragma once
// Hands the platform link of an agent being built from Agent::create to its constructor,
// which puts it into the extension manager's platform context; create then points it at
// the finished agent. Per thread, so agents built at once on other threads keep apart.

#include <memory>

#include "tovan/agent/platform_agent_link.hpp"

namespace tovan::agent::detail {

inline std::shared_ptr<PlatformAgentLink>& pending_platform_link() {
  thread_local std::shared_ptr<PlatformAgentLink> link;
  return link;
}

}  // namespace tovan::agent::detail
