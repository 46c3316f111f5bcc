// The process-wide slot through which the operations library hands the agent the
// operations of a state-machine turn.

#include <mutex>

#include <tovan/agent/state_machine_turn.hpp>

namespace tovan::agent {
namespace {

struct Slot {
  std::mutex mutex;
  std::optional<OperationRegistryBuilder> builder;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

bool install_operation_registry_builder(OperationRegistryBuilder builder) {
  if (!builder) {
    return false;
  }
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.builder) {
    return false;
  }
  s.builder.emplace(std::move(builder));
  return true;
}

Result<const OperationRegistryBuilder*> operation_registry_builder() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.builder) {
    return std::unexpected(Error(std::string(kNoStateMachineOperations)));
  }
  // Set once and never replaced, so the pointer stays valid after the lock.
  return &*s.builder;
}

}  // namespace tovan::agent
