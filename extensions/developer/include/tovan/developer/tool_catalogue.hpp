#pragma once
// The five developer tools as the model sees them: names, descriptions, parameter and
// output schemas, annotations.

#include <string>
#include <vector>

#include <tovan/mcp/records.hpp>

namespace tovan::developer {

// write, edit, shell, tree, read_image, built afresh (the shell description follows
// TOVAN_SHELL of the moment).
[[nodiscard]] std::vector<mcp::Tool> tool_definitions();

// "read": a text file read through the ACP client; offered only by the ACP developer
// client, first in its list.
[[nodiscard]] mcp::Tool read_tool_definition();

// The shell tool's description for the shell program of the moment.
[[nodiscard]] std::string shell_description();

}  // namespace tovan::developer
