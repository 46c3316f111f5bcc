#pragma once
// A code-mode runtime instance: the functions registered as TypeScript functions, in
// namespaces, with their generated declarations and the SDK files that describe them.
// A plain value: copying it gives an independent instance.

#include <tovan/code_mode/function_descriptor.hpp>

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tovan::code_mode {

struct RegisteredFunction {
  FunctionDescriptor descriptor;
  std::string ts_name;  // the function's TypeScript name
  std::string doc;      // its documentation comment ("" without a description)
  std::string input_type;      // "" when the function takes no input
  bool input_optional = false;  // the input may be left out (no required property)
  std::string input_definitions;
  std::string output_type;  // "any" without an output schema
  std::string output_definitions;

  // "namespace__name", or the name alone: the callback id and the tool name.
  [[nodiscard]] std::string identifier() const { return descriptor.identifier(); }
  // Documentation comment and "export async function f(input: T): Promise<O>".
  [[nodiscard]] std::string signature() const;
  // The type definitions, a blank line, then the signature.
  [[nodiscard]] std::string details() const;
};

struct Namespace {
  std::optional<std::string> ns;  // the descriptors' namespace text
  std::string ts_name;            // its TypeScript name
  std::vector<RegisteredFunction> functions;  // registration order
};

struct FunctionId {
  std::string ns;  // TypeScript namespace name
  std::string name;  // TypeScript function name
};

class RuntimeInstance {
public:
  RuntimeInstance() = default;

  // Generates the declarations and adds the function to its namespace; rebuilds the
  // SDK files on success. A refusal is logged as a warning and its text says why.
  std::expected<void, std::string> register_function(FunctionDescriptor descriptor);

  // Namespaces in the order their first function was registered.
  [[nodiscard]] const std::vector<Namespace>& namespaces() const { return namespaces_; }
  // Every function with its namespace, in namespace then registration order.
  [[nodiscard]] std::vector<std::pair<const Namespace*, const RegisteredFunction*>> functions() const;
  [[nodiscard]] std::size_t function_count() const;

  // The formatted listing of every function's signature, grouped by namespace.
  [[nodiscard]] std::string function_listing() const;
  // The formatted details of the named functions, or
  // "// No namespaces/functions match the request".
  [[nodiscard]] std::string function_details(const std::vector<FunctionId>& ids) const;

  // Path ("/sdk/README.md", "/sdk/<Ns>/<fn>.d.ts") to content; empty until a function
  // is registered.
  [[nodiscard]] const std::map<std::string, std::string>& sdk_files() const { return sdk_files_; }

private:
  static std::expected<void, std::string> check_schemas(const FunctionDescriptor& descriptor);
  std::expected<void, std::string> add(FunctionDescriptor descriptor);
  void rebuild_sdk_files();
  std::vector<Namespace> namespaces_;
  std::map<std::string, std::string> sdk_files_;
};

// Reads the `functions` argument of a details request: "Ns.fn" entries.
// Errors: "missing field `functions`", "invalid type: ..., expected a sequence",
// "invalid type: ..., expected a string", "Expected format '<mod_name>.<fn_name>', got '...'".
std::expected<std::vector<FunctionId>, std::string> read_function_ids(const Json& arguments);

// The reader's words for a JSON value of the wrong kind: "integer `5`", "a string", ...
[[nodiscard]] std::string describe_json_kind(const Json& value);

}  // namespace tovan::code_mode
