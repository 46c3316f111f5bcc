#pragma once
// pdf_tool: the text a PDF's pages show, and its image objects saved into the cache.

#include <filesystem>
#include <string>

#include "tovan/computer_controller/pdf_object.hpp"
#include "tovan/computer_controller/tool_outcome.hpp"
#include "tovan/computer_controller/tool_params.hpp"

namespace tovan::computer_controller {

[[nodiscard]] ToolOutcome pdf_tool(const PdfToolParams& params, const std::filesystem::path& cache_folder);

// The file ending for an image stream's dictionary, such as ".png".
[[nodiscard]] std::string image_file_extension(const pdf::Dictionary& dict);

}  // namespace tovan::computer_controller
