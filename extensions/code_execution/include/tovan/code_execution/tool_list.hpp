#pragma once
// What the code execution extension shows the model: its instruction text and its own
// tools, both fixed by the disclosure mode the extension was built with.

#include <string>
#include <vector>

#include <tovan/code_mode/execution.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/model_facing/model_facing.hpp>

namespace tovan::code_execution {

using model_facing::ToolDisclosure;

using code_mode::kEngineName;

// The general rules, a line feed, then the mode's workflow.
[[nodiscard]] std::string code_mode_instructions(ToolDisclosure disclosure);

// The mode's tools in the order shown, built anew on each call.
[[nodiscard]] std::vector<mcp::Tool> code_mode_tools(ToolDisclosure disclosure);

}  // namespace tovan::code_execution
