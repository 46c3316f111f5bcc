#pragma once
// The commands "prompts" (list the extensions' MCP prompts, optionally of one extension)
// and "prompt" (show one prompt with "--info", or fetch it with key=value arguments and
// hand its messages to the model). The tool-execution operation answers them through
// `handle_prompt_commands`.

#include <map>
#include <span>
#include <string>

#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent::state_machine {

// No step for any command but "prompts" and "prompt" (exact names).
async::Task<tovan::state_machine::StepResult> handle_prompt_commands(
    const tovan::state_machine::SlashCommand& command, const tovan::state_machine::Session& session,
    const tovan::state_machine::Conversation& conversation, const tovan::state_machine::StepContext& context,
    extension_manager::ExtensionManager& extensions);

// key=value tokens; the value loses its leading and trailing double quotes, a token
// without "=" is skipped and a later key wins.
[[nodiscard]] std::map<std::string, std::string> parse_prompt_arguments(std::span<const std::string> tokens);
// Every value as a JSON string.
[[nodiscard]] tovan::state_machine::Json prompt_arguments_to_json(const std::map<std::string, std::string>& arguments);

}  // namespace tovan::agent::state_machine
