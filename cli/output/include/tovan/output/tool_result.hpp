#pragma once
// What a tool returned, as the user sees it: the error, or the items meant for the user
// and important enough (MCP audience and priority), long texts cut to a window of lines.

#include <string>
#include <string_view>

#include "tovan/config/config_error.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::output {

void render_tool_response(const conversation::ToolResponse& response, bool debug);
// TOVAN_CLI_MIN_PRIORITY as a number.
[[nodiscard]] config::ConfigResult<float> tool_output_min_priority();
void print_tool_output_line(std::string_view line);
// A one-line debug form ("Name { a: 1 }") laid out one field per line, four spaces per
// level of nesting.
[[nodiscard]] std::string pretty_debug(std::string_view one_line);

}  // namespace tovan::output
