/*
 * Builds the payload of a hook command and writes it as JSON. A context starts with make, passes
 * through the with_ steps as a temporary that is moved along, and ends in serialize_context. The
 * order of the steps matters for the matcher text: with_tool overwrites it, while with_message
 * keeps one that is already there.
 */
#include "tovan/hooks/hook_context.hpp"

#include <exception>

namespace tovan::hooks {

std::string_view hook_cause_text(HookCause cause) {
  return cause == HookCause::PolicyDenial ? "policy_denial" : "hook_failure";
}

HookContext HookContext::make(HookEvent event, std::string session_id) {
  HookContext c;
  c.event = event;
  c.session_id = std::move(session_id);
  return c;
}

HookContext HookContext::with_message(std::string text) && {
  if (!matcher_context) {
    matcher_context = text;
  }
  message = std::move(text);
  return std::move(*this);
}

HookContext HookContext::with_tool(std::string name, std::optional<Json> input) && {
  // Copied before the next line moves name away.
  matcher_context = name;
  tool_name = std::move(name);
  tool_input = std::move(input);
  return std::move(*this);
}

HookContext HookContext::with_tool_call_id(std::string id) && {
  tool_call_id = std::move(id);
  return std::move(*this);
}

HookContext HookContext::with_decision(const HookDecision& d) && {
  policy_evaluated = d.policy_evaluated;
  decision = d.denial ? "deny" : "allow";
  if (d.denial) {
    blocked_by = d.denial->blocked_by;
    reason = d.denial->reason;
  }
  // A decision without a cause leaves a cause set earlier in place.
  if (d.cause) {
    cause = d.cause;
  }
  return std::move(*this);
}

Result<std::string> serialize_context(const HookContext& c, bool with_cause) {
  Json j = Json::object();
  j["event"] = std::string(hook_event_name(c.event));
  j["session_id"] = c.session_id;
  j["matcher_context"] = c.matcher_context ? Json(*c.matcher_context) : Json(nullptr);
  // Tests whether a value is present, not whether it is true: a policy_evaluated of false is still
  // written, while an absent one gets no key.
  auto put = [&](const char* key, const auto& value) {
    if (value) {
      j[key] = *value;
    }
  };
  put("tool_call_id", c.tool_call_id);
  put("tool_name", c.tool_name);
  put("tool_input", c.tool_input);
  put("tool_output", c.tool_output);
  put("message", c.message);
  put("last_assistant_message", c.last_assistant_message);
  put("working_dir", c.working_dir);
  put("decision", c.decision);
  put("policy_evaluated", c.policy_evaluated);
  put("blocked_by", c.blocked_by);
  put("reason", c.reason);
  if (with_cause && c.cause) {
    j["cause"] = std::string(hook_cause_text(*c.cause));
  }
  // Bad text in any field shows up here, when the whole object is written.
  try {
    return j.dump();
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    return fail(e.what());
  }
}

}  // namespace tovan::hooks
