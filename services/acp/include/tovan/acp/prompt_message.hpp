#pragma once
// A prompt's ACP content items as the user message the agent is given.

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::acp::server {

// One user message created now: text and images as they are, a readable "file:" link
// inlined as a fenced section under its path, other links and text resources as marked
// text; audio, blobs and anything unknown are left out.
[[nodiscard]] conversation::Message prompt_to_message(const Json& prompt);

}  // namespace tovan::acp::server
