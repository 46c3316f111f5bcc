#pragma once
// A tool call as the terminal shows it: a header naming the tool and its extension, and
// the arguments in a layout chosen by the tool's name; also the calls subagents report.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"
#include "tovan/output/theme.hpp"

namespace tovan::output {

void render_tool_request(const conversation::ToolRequest& request, Theme theme, bool debug);
// The empty line, the rule and the header line.
void render_tool_header(std::string_view tool_name);
void render_subagent_tool_call(std::string_view subagent_id, std::string_view tool_name,
                               const std::optional<conversation::Json>& arguments, bool debug);
// " (uses 1, 3)" for the valid positions of "depends_on", empty when there are none.
[[nodiscard]] std::string tool_graph_dependencies(const conversation::Json& node);

}  // namespace tovan::output
