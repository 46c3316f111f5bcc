/*
 * Fills in a hook's context and turns it into the event's JSON object, where unset optional fields
 * are left out but an unset or empty matcher context is written as null.
 */
#include "tovan/agent/agent_hooks.hpp"

#include <array>

namespace tovan::agent {

HookContext HookContext::with_message(std::string text) && {
  // A matcher context set earlier wins; only a missing or empty one takes the text, copied here
  // before the move below.
  if (!matcher_context || matcher_context->empty()) {
    matcher_context = text;
  }
  message = std::move(text);
  return std::move(*this);
}

conversation::Json HookContext::to_json() const {
  conversation::Json j = conversation::Json::object();
  j["event"] = std::string(hook_event_name(event));
  j["session_id"] = session_id;
  j["matcher_context"] =
      matcher_context && !matcher_context->empty() ? conversation::Json(*matcher_context) : conversation::Json(nullptr);
  auto put = [&](const char* key, const auto& value) {
    if (value) {
      j[key] = *value;
    }
  };
  put("tool_call_id", tool_call_id);
  put("tool_name", tool_name);
  put("tool_input", tool_input);
  put("tool_output", tool_output);
  put("message", message);
  put("last_assistant_message", last_assistant_message);
  put("working_dir", working_dir);
  return j;
}

}  // namespace tovan::agent
