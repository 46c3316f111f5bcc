#pragma once
// docx_tool: the text and headings of a Word document, and its creation or change by
// appending, structured paragraphs, replacement or a picture.

#include "tovan/computer_controller/tool_outcome.hpp"
#include "tovan/computer_controller/tool_params.hpp"

namespace tovan::computer_controller {

[[nodiscard]] ToolOutcome docx_tool(const DocxToolParams& params);

}  // namespace tovan::computer_controller
