#pragma once
// The commands "prompts" (list the extensions' MCP prompts, optionally of one extension)
// and "prompt" (show one prompt with "--info", or fetch it with key=value arguments and
// hand its messages to the model). The tool-execution operation answers them through
// `handle_prompt_commands`.

#include <map>
#include <span>
#include <string>

#include <tovan/agent/prompt_arguments.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

// No step for any command but "prompts" and "prompt" (exact names).
async::Task<tovan::state_machine::StepResult> handle_prompt_commands(
    const tovan::state_machine::SlashCommand& command, const tovan::state_machine::Session& session,
    const tovan::state_machine::Conversation& conversation, const tovan::state_machine::StepContext& context,
    extension_manager::ExtensionManager& extensions);

// The argument words are read as on the ordinary reply path.
using tovan::agent::parse_prompt_arguments;
using tovan::agent::prompt_arguments_to_json;

}  // namespace tovan::agent_state_machine
