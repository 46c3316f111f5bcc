/*
 * Remembers the round's extension-management requests by id, lets a failed outcome of one of them
 * veto the save, and at the end persists the extension state.
 */
#include "extension_change_save.hpp"

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/log/log.hpp>

namespace tovan::agent {

ExtensionChangeSave::ExtensionChangeSave(const std::vector<conversation::ToolRequest>& requests) {
  for (const auto& request : requests) {
    if (request.tool_call && request.tool_call->name == kManageExtensionsTool) {
      requests_.insert(request.id);
    }
  }
}

// Errors of other tools are ignored, and one veto holds for the rest of the round, whatever
// outcomes follow.
void ExtensionChangeSave::on_outcome(const std::string& request_id, bool error) {
  if (error && requests_.contains(request_id)) {
    succeeded_ = false;
  }
}

async::Task<void> ExtensionChangeSave::finish(Agent& agent, std::string session_id) {
  if (requests_.empty() || !succeeded_) {
    co_return;
  }
  auto saved = co_await persist_extension_state(agent, std::move(session_id));
  if (!saved) {
    log::warn(kLogTarget,
              fmt::format("Failed to save extension state after runtime changes: {}", saved.error().message()));
  }
}

}  // namespace tovan::agent
