#pragma once
// The agent's view of its configured hooks: which events have hooks, a run whose outcome
// is ignored, and a run that may refuse (the Stop gate, tool-call policy). The hook
// runner itself plugs in behind this interface.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/async/spawn.hpp>
#include <tovan/hooks/hook_event.hpp>
#include <tovan/conversation/json.hpp>

namespace tovan::agent {

// One list of events for the agent and the hook rules.
using HookEvent = hooks::HookEvent;
using hooks::hook_event_name;

// The payload of one hook run.
struct HookContext {
  HookEvent event = HookEvent::Stop;
  std::string session_id;
  std::optional<std::string> matcher_context;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool_name;
  std::optional<conversation::Json> tool_input;
  std::optional<conversation::Json> tool_output;
  std::optional<std::string> message;
  std::optional<std::string> last_assistant_message;
  std::optional<std::string> working_dir;

  static HookContext make(HookEvent event, std::string session_id) {
    HookContext c;
    c.event = event;
    c.session_id = std::move(session_id);
    return c;
  }
  // Sets message, and the matcher text when there is none yet.
  HookContext with_message(std::string text) &&;
};

struct HookDenial {
  std::string reason;
  std::string blocked_by;  // the refusing hook's name
  bool hook_failed = false;  // the hook could not complete and blocks on failure
};

class AgentHooks {
public:
  virtual ~AgentHooks() = default;
  [[nodiscard]] virtual bool has_hooks(HookEvent event) const = 0;
  // Runs the event's hooks; nothing they answer is applied.
  virtual async::Task<void> emit(HookContext context) = 0;
  // Runs the event's hooks; a denial when one of them refuses.
  virtual async::Task<std::optional<HookDenial>> run_blocking(HookContext context) = 0;
};

}  // namespace tovan::agent
