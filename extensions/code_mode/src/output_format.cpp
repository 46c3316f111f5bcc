/*
 * Renders the outcomes of a run as text: runtime errors with a prefix for their kind, script
 * output as a small Markdown report, and shell reports with their exit code.
 */
#include <tovan/code_mode/bash.hpp>
#include <tovan/code_mode/execution.hpp>

#include <fmt/format.h>

namespace tovan::code_mode {

std::string RuntimeError::text() const {
  switch (kind) {
    case Kind::mcp_connection:
      return "MCP Connection error: " + detail;
    case Kind::mcp_service:
      return "MCP Service error: " + detail;
    case Kind::codegen:
      return "Codegen error: " + detail;
    case Kind::registry:
      return "Registry error: " + detail;
    case Kind::execution:
      return "Execution error: " + detail;
    case Kind::other:
      break;
  }
  return "Error: " + detail;
}

std::string format_execution_output(const ExecutionOutput& output) {
  // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would throw. A
  // missing return value prints as null, the same as a JSON null.
  const std::string value = output.return_value
      ? output.return_value->dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
      : std::string("null");
  return fmt::format("Code Executed Successfully: {}\n\n# Return Value\n```json\n{}\n```\n\n# STDOUT\n{}\n\n# STDERR\n{}\n",
      output.success ? "true" : "false", value, output.stdout_text, output.stderr_text);
}

std::string format_command_report(const CommandReport& report) {
  return fmt::format("Exit Code: {}\n\n# STDOUT\n{}\n\n# STDERR\n{}", report.exit_code, report.stdout_text,
      report.stderr_text);
}

}  // namespace tovan::code_mode
