/*
 * Builds the computer-controller server: its instructions, its cache folder and the three document
 * tools. For each tool it registers a name, a description, an input schema and a handler that
 * takes the typed parameter record, runs the tool function and passes the outcome through one
 * shared converter to the MCP result type. The cache folder is settled first, because the PDF
 * handler keeps its own copy of the path for later calls; the spreadsheet and Word handlers hold
 * no state. A folder that cannot be created is logged and does not stop the server from being
 * built.
 */
#include "tovan/computer_controller/computer_controller_server.hpp"

#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/computer_controller/docx_tool.hpp"
#include "tovan/computer_controller/log_target.hpp"
#include "tovan/computer_controller/pdf_tool.hpp"
#include "tovan/computer_controller/xlsx_tool.hpp"
#include "tovan/log/log.hpp"
#include "tovan/mcp_builtin/app_folders.hpp"
#include "tovan/mcp_builtin/quoted_text.hpp"

namespace tovan::computer_controller {

namespace {

// A description: an empty first line, each line indented, a last line of eight spaces.
std::string description(std::initializer_list<std::pair<int, std::string_view>> lines) {
  // The layout is part of the text the model receives, so indents are spelled out as numbers at
  // the call. For example {14, "Modes:"} becomes fourteen spaces, the word and a line break.
  std::string out = "\n";
  for (auto [indent, text] : lines) {
    // An empty entry such as {0, ""} gives a bare line break, so blank lines carry no trailing
    // spaces whatever their indent.
    if (!text.empty()) out += std::string(static_cast<std::size_t>(indent), ' ') + std::string(text);
    out += '\n';
  }
  out += "        ";
  return out;
}

// Bridges the two outcome types: a tool's text becomes an MCP text result, and a ToolError keeps
// its code and message.
mcp_builtin::ToolOutcome answer(ToolOutcome outcome) {
  // The empty last member is the error's data, which these tools do not supply. The message is
  // moved out, which is fine because outcome is this function's own copy.
  if (!outcome) return std::unexpected(mcp::ErrorObject{outcome.error().code, std::move(outcome.error().message), {}});
  return mcp_builtin::text_result(std::move(*outcome));
}

}  // namespace

// Prefers a subfolder of the built-in servers' cache folder, then the system's temporary
// directory, then "/tmp". The last two are returned as they are, with no subfolder added.
std::filesystem::path resolve_cache_folder(const os::Environment& env) {
  if (auto cache = mcp_builtin::builtin_cache_folder(env)) return *cache / "computer_controller";
  std::error_code ec;
  // The error_code overload reports a missing or unusable temporary directory through ec instead
  // of throwing, which lets the next line choose the fallback.
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

const std::string& instructions() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The language makes this first initialization safe when several threads call at once.
  static const std::string text =
      "You are a helpful assistant to a power user who is not a professional developer, but you may use development tools to help assist them.\n"
      "The user may not know how to break down tasks, so you will need to ensure that you do, and run things in batches as needed.\n"
      "The ComputerControllerExtension helps you with common tasks like controlling the computer,\n"
      "document processing, and automation without requiring programming expertise.\n"
      "\n"
      "Use the shell (developer extension) for scripting, working with data files (csv, json, text),\n"
      "and accessing web sites or APIs when needed.\n"
      "Try to do your best to find ways to complete a task without too many questions or offering options unless it is really unclear, find a way if you can.\n"
      "You can also guide them steps if they can help out as you go along.\n"
      "\n"
      "There is already a screenshot tool available you can use if needed to see what is on screen.\n"
      "\n"
      "Use the shell (developer extension) for system automation and scripting tasks.\n"
      "\n";
  return text;
}

// Puts the server together in a fixed order: folder, name and instructions, then the tools. The
// result is handed out as a pointer to const, so callers cannot add tools or change texts
// afterwards.
std::shared_ptr<const mcp_builtin::BuiltinServer> make_computer_controller_server(const os::Environment& env) {
  auto folder = resolve_cache_folder(env);
  std::error_code ec;
  // Creates missing parent folders too, and a folder that already exists is not an error, so
  // repeated starts are quiet.
  std::filesystem::create_directories(folder, ec);
  // Only a warning: the spreadsheet and Word tools are not given this folder and work without it.
  if (ec) {
    TOVAN_LOG_WARN(kLogTarget,
                   "Warning: Failed to create cache directory at " + mcp_builtin::quoted_text(folder.string()));
  }
  auto server = std::make_shared<mcp_builtin::BuiltinServer>();
  server->name = std::string(server_name);
  server->instructions = instructions();
  // The template argument names the record the handler receives, so it must match the schema
  // passed below. The handler ignores the ToolCall and lets answer() convert the outcome.
  server->tools.add_tool<XlsxToolParams>(
      "xlsx_tool",
      description({{12, "Process Excel (XLSX) files to read and manipulate spreadsheet data."},
                   {12, "Supports operations:"},
                   {12, "- list_worksheets: List all worksheets in the workbook (returns name, index, column_count, row_count)"},
                   {12, "- get_columns: Get column names from a worksheet (returns values from the first row)"},
                   {12, "- get_range: Get values and formulas from a cell range (e.g., 'A1:C10') (returns a 2D array organized as [row][column])"},
                   {12, "- find_text: Search for text in a worksheet (returns a list of (row, column) coordinates)"},
                   {12, "- update_cell: Update a single cell's value (returns confirmation message)"},
                   {12, "- get_cell: Get value and formula from a specific cell (returns both value and formula if present)"},
                   {12, "- save: Save changes back to the file (returns confirmation message)"},
                   {0, ""},
                   {12, "Use this when working with Excel spreadsheets to analyze or modify data."}}),
      xlsx_tool_schema(), [](XlsxToolParams p, const mcp_builtin::ToolCall&) { return answer(xlsx_tool(p)); });
  // The mode lines use an indent of 14 against 12 elsewhere, which shows them as belonging to
  // update_doc.
  server->tools.add_tool<DocxToolParams>(
      "docx_tool",
      description({{12, "Process DOCX files to extract text and create/update documents."},
                   {12, "Supports operations:"},
                   {12, "- extract_text: Extract all text content and structure (headings, TOC) from the DOCX"},
                   {12, "- update_doc: Create a new DOCX or update existing one with provided content"},
                   {14, "Modes:"},
                   {14, "- append: Add content to end of document (default)"},
                   {14, "- replace: Replace specific text with new content"},
                   {14, "- structured: Add content with specific heading level and styling"},
                   {14, "- add_image: Add an image to the document (with optional caption)"},
                   {0, ""},
                   {12, "Use this when there is a .docx file that needs to be processed or created."}}),
      docx_tool_schema(), [](DocxToolParams p, const mcp_builtin::ToolCall&) { return answer(docx_tool(p)); });
  // This handler captures the folder by value, because it runs long after this function's local
  // variable is gone.
  server->tools.add_tool<PdfToolParams>(
      "pdf_tool",
      description({{12, "Process PDF files to extract text and images."},
                   {12, "Supports operations:"},
                   {12, "- extract_text: Extract all text content from the PDF"},
                   {12, "- extract_images: Extract and save embedded images to PNG files"},
                   {0, ""},
                   {12, "Use this when there is a .pdf file or files that need to be processed."}}),
      pdf_tool_schema(),
      [folder](PdfToolParams p, const mcp_builtin::ToolCall&) { return answer(pdf_tool(p, folder)); });
  return server;
}

// Convenience form that reads the process environment; the other overload lets a caller supply its
// own.
std::shared_ptr<const mcp_builtin::BuiltinServer> make_computer_controller_server() {
  return make_computer_controller_server(os::process_environment());
}

}  // namespace tovan::computer_controller
