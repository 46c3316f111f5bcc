#pragma once
// For models without native tool calls: tool calls read out of the collected answer's
// text (special-token markup, JSON objects, or the interpreter model) become tool
// requests of the message.

#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/toolshim/toolshim.hpp>

namespace tovan::agent {

// The first rule that applies decides: no tools or no text: unchanged; markup in the
// text; JSON calls in the text; requests already present; else the interpreter.
provider::Task<std::expected<conversation::Message, provider::ProviderError>> augment_message_with_tool_calls(
    toolshim::ShimInterpreter& interpreter, conversation::Message message, const toolshim::Tools& tools);

// Chooses the interpreter from the settings; on any failure the message comes back
// without added requests but with its tool-call text removed.
provider::Task<conversation::Message> augment_message_with_toolshim(conversation::Message message,
                                                                    toolshim::Tools tools,
                                                                    toolshim::ShimContext context);

}  // namespace tovan::agent
