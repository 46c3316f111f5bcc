/*
 * Holds a replaceable execution manager behind a mutex; lookups return the installed one, or the
 * class's own instance while the slot is empty.
 */
#include "tovan/agent_state_machine/execution_manager_slot.hpp"

#include <mutex>

namespace tovan::agent_state_machine {

namespace {

std::mutex slot_mutex;
std::shared_ptr<agent::ExecutionManager>& slot() {
  static std::shared_ptr<agent::ExecutionManager> manager;
  return manager;
}

}  // namespace

// Installing null empties the slot, which brings the fallback back.
void install_execution_manager(std::shared_ptr<agent::ExecutionManager> manager) {
  std::lock_guard lock(slot_mutex);
  slot() = std::move(manager);
}

Result<std::shared_ptr<agent::ExecutionManager>> execution_manager_instance() {
  {
    // The inner scope releases the lock before the fallback call, so that call never runs under
    // `slot_mutex`.
    std::lock_guard lock(slot_mutex);
    if (slot()) return slot();
  }
  auto process = agent::ExecutionManager::instance();
  if (!process) return std::unexpected(std::move(process.error()).context("execution manager is not available"));
  return process;
}

}  // namespace tovan::agent_state_machine
