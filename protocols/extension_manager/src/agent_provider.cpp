/*
 * Finds the model provider an extension should use, going from the weakly held manager to its slot
 * and from there to the provider. A manager that is gone gives one error text; a missing slot and
 * an empty slot share another.
 */
#include "tovan/extension_manager/agent_provider.hpp"

#include <tovan/provider/provider_slot.hpp>

#include "tovan/extension_manager/extension_manager.hpp"

namespace tovan::extension_manager {

async::Task<std::expected<std::shared_ptr<provider::Provider>, std::string>> current_agent_provider(
    const PlatformExtensionContext& ctx) {
  std::shared_ptr<provider::ProviderSlot> slot;
  {
    // The manager is not kept past this: the extension must not hold its owner.
    auto manager = ctx.extension_manager.lock();
    if (!manager) co_return std::unexpected(std::string("Extension manager not available"));
    slot = manager->agent_provider();
  }
  std::shared_ptr<provider::Provider> current;
  if (slot) {
    // The provider in the slot is read under the slot's own mutex; the shared pointer taken here
    // stays usable after the guard is gone.
    auto guard = co_await slot->mutex.lock();
    current = slot->provider;
  }
  if (!current) co_return std::unexpected(std::string("Provider not available"));
  co_return current;
}

}  // namespace tovan::extension_manager
