#pragma once
// Whether a new message can be sent to a model at all. Compaction shortens the history,
// never the new message, so a message whose own estimate passes the model's context
// limit is refused before the turn: before it is stored or sent, and before a front end
// makes a session for it. The reply entry and the command line's session build share it.

#include <optional>
#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::provider {
class Provider;
}

namespace tovan::agent {

// The refusal ("Failed to send the message: it is about N tokens, more than the context
// limit of L tokens of MODEL. …"), or none when the message fits or the limit cannot be
// read (the turn reports that). The message's size bounds its count, so one of ordinary
// length needs no encoder.
[[nodiscard]] async::Task<std::optional<Error>> prompt_over_context_limit(provider::Provider& provider,
                                                                          std::string model_name,
                                                                          const conversation::Message& user);

}  // namespace tovan::agent
