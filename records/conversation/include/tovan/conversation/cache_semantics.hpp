#pragma once
// Prompt-cache breakpoints in a finished chat-completions request body: the last
// cacheable message, one at least 20 items before it, the first system message and the
// last tool definition get {"cache_control": {"type": "ephemeral"}}.

#include "tovan/conversation/json.hpp"

namespace tovan::conversation {

void apply_cache_control(Json& body);
bool is_cacheable_message(const Json& message);
void mark_cache_breakpoint(Json& message);

}  // namespace tovan::conversation
