#pragma once
// For models without native tool calls: tool calls read out of the collected answer's
// text (special-token markup, JSON objects, or the interpreter model) become tool
// requests of the message. The tool shim's own augmentation, logged as a reply part.

#include <tovan/conversation/message.hpp>
#include <tovan/toolshim/toolshim.hpp>

namespace tovan::agent {

// Chooses the interpreter from the settings; on any failure the message comes back
// without added requests but with its tool-call text removed.
provider::Task<conversation::Message> augment_message_with_toolshim(conversation::Message message,
                                                                    toolshim::Tools tools,
                                                                    toolshim::ShimContext context);

}  // namespace tovan::agent
