#pragma once
// The provider a platform extension asks the session's model through: the one the
// agent's extension manager holds at the time of the call, so a provider switch reaches
// every extension that makes such a side request.

#include <expected>
#include <memory>
#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/provider/provider.hpp>

#include "tovan/extension_manager/platform_registry.hpp"

namespace tovan::extension_manager {

// "Extension manager not available" when the context's manager is gone, "Provider not
// available" when its slot is empty. The slot's lock is held only to copy the handle.
async::Task<std::expected<std::shared_ptr<provider::Provider>, std::string>> current_agent_provider(
    const PlatformExtensionContext& ctx);

}  // namespace tovan::extension_manager
