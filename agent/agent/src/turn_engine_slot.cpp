// The process-wide slot through which the operations library hands the agent the engine
// of state-machine turns.

#include <mutex>

#include <tovan/agent/state_machine_turn.hpp>

namespace tovan::agent {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<const TurnEngine> engine;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

bool install_turn_engine(std::shared_ptr<const TurnEngine> engine) {
  if (!engine) {
    return false;
  }
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.engine) {
    return false;
  }
  s.engine = std::move(engine);
  return true;
}

Result<std::shared_ptr<const TurnEngine>> turn_engine() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.engine) {
    return std::unexpected(Error(std::string(kNoStateMachineOperations)));
  }
  return s.engine;
}

}  // namespace tovan::agent
