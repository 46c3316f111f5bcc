#pragma once
// A recipe that wants a structured answer needs a provider that receives the
// final-output tool; with any other provider the reply is refused before inference.

#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

// None: the reply may go on. Otherwise the stored refusal notice, or the store's error.
async::Task<std::optional<Result<conversation::Message>>> structured_response_refusal(Agent& agent, std::string session_id,
                                                                        const provider::Provider& provider);

}  // namespace tovan::agent
