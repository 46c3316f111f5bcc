#pragma once
// xlsx_tool: worksheets, columns, ranges, search and single cells of a workbook, and
// changes to one cell written back at once.

#include "tovan/computer_controller/tool_outcome.hpp"
#include "tovan/computer_controller/tool_params.hpp"

namespace tovan::computer_controller {

[[nodiscard]] ToolOutcome xlsx_tool(const XlsxToolParams& params);

}  // namespace tovan::computer_controller
