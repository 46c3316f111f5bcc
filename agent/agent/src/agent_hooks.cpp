/*
 * Fills in a hook context's message, which also becomes the matcher context when that is unset or
 * empty.
 */
#include "tovan/agent/agent_hooks.hpp"

namespace tovan::agent {

HookContext HookContext::with_message(std::string text) && {
  if (!matcher_context || matcher_context->empty()) {
    matcher_context = text;
  }
  message = std::move(text);
  return std::move(*this);
}

}  // namespace tovan::agent
