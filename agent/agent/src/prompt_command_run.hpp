#pragma once
// "/prompt NAME key=value ..." on the ordinary reply path: the prompt's messages are
// stored in the session as they come, and the last stored message decides the turn.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/reply_stream/step_context.hpp>

namespace tovan::agent {

// The words after "/prompt" when the text runs a prompt (a name, and no "--info" as the
// second word); none for every other text.
[[nodiscard]] std::optional<std::vector<std::string>> prompt_run_words(std::string_view text);

// An answer that says why the prompt could not run is also shown through `shown`, marked
// as the command's failure.
async::Task<Result<std::optional<conversation::Message>>> run_prompt_command(Agent& agent, std::string session_id,
                                                               std::vector<std::string> words,
                                                               const reply_stream::StepContext* shown);

}  // namespace tovan::agent
