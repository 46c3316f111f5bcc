#pragma once
// Running scripts in the embedded JavaScript engine: TypeScript with the instance's
// functions callable, and plain JavaScript modules with no function reachable.
// Each call builds a fresh engine with a memory limit and drops it at the end.

#include <tovan/code_mode/callback_registry.hpp>
#include <tovan/code_mode/run_control.hpp>
#include <tovan/code_mode/runtime_instance.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::code_mode {

// The embedded engine's own name, as tool descriptions name the sandbox.
inline constexpr std::string_view kEngineName = "QuickJS";

// How scripts reach the functions: as globals `Ns.fn(input)` (catalog, filesystem) or
// through one global `invoke({ name, arguments })` (sidecar).
enum class Disclosure { catalog, filesystem, sidecar };

struct RuntimeError {
  enum class Kind { mcp_connection, mcp_service, codegen, registry, execution, other };
  Kind kind = Kind::other;
  std::string detail;
  // "MCP Connection error: {}", "MCP Service error: {}", "Codegen error: {}",
  // "Registry error: {}", "Execution error: {}" or "Error: {}".
  [[nodiscard]] std::string text() const;
};

struct ExecutionOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<Json> return_value;  // absent for undefined
  bool success = false;  // false when the script threw or failed to load
};

struct ModuleOutcome {
  bool success = false;
  std::string stderr_text;
  std::optional<Json> default_export;
};

struct EngineLimits {
  std::size_t memory_bytes = 256u << 20;
  std::size_t stack_bytes = 1u << 20;
};

// Strips the types of `code` and runs it: the script's top level, then its `run()`
// when it defines one; the return value is `run()`'s (awaited) or the last
// expression's. Console output is captured: log/info/debug to standard output,
// warn/error to standard error. A thrown error or failed load is success == false
// with the error on standard error, not a RuntimeError. Stops when `control` is
// stopped (the outcome is then an execution error that the run discards).
std::expected<ExecutionOutput, RuntimeError> execute_typescript(const RuntimeInstance& instance,
    std::string_view code, const CallbackRegistry& callbacks, Disclosure disclosure, RunControl& control,
    EngineLimits limits = {});

// Runs one ECMAScript module and reads its default export as JSON (a promise is awaited).
// The module sees the start-up script's globals and the shell interpreter
// `new Shell(files, cwd).exec(line)`, no function; it can import nothing.
std::expected<ModuleOutcome, RuntimeError> execute_module(std::string_view module_source, RunControl& control,
    EngineLimits limits = {});

// TypeScript to JavaScript (types removed, `satisfies` included); the error text names
// the first syntax error.
std::expected<std::string, std::string> strip_typescript(std::string_view code, RunControl& control);

// "Code Executed Successfully: true\n\n# Return Value\n```json\n...\n```\n\n# STDOUT\n...".
[[nodiscard]] std::string format_execution_output(const ExecutionOutput& output);

}  // namespace tovan::code_mode
