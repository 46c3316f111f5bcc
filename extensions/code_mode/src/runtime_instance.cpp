/*
 * Holds the registered tools grouped by namespace and renders them as TypeScript.
 * register_function checks the schemas, then add derives the name, doc comment and type
 * declarations, files the function under its namespace and rebuilds the SDK files. The derived
 * strings stay in the RegisteredFunction, so function_listing and function_details only join and
 * format them, following the order of registration.
 */
#include <tovan/code_mode/runtime_instance.hpp>

#include <tovan/code_mode/declarations.hpp>
#include <tovan/code_mode/formatter.hpp>
#include <tovan/code_mode/log_target.hpp>
#include <tovan/code_mode/names.hpp>

#include <tovan/log/log.hpp>

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

namespace tovan::code_mode {
namespace {

// Raises only a leading ASCII letter: "shell" becomes "Shell", from which add builds "ShellInput"
// and "ShellOutput". A name that starts with an underscore is left as it is.
std::string type_base(std::string_view ts_name) {
  std::string out(ts_name);
  if (!out.empty() && out.front() >= 'a' && out.front() <= 'z') {
    out.front() = static_cast<char>(out.front() - 'a' + 'A');
  }
  return out;
}

// True only if the schema surely describes no parameters, as with null, {} or an object type
// without properties. A combinator, a $ref or an additionalProperties other than false could let
// input through, so the function then keeps its parameter.
bool takes_no_input(const Json& schema) {
  if (schema.is_null()) {
    return true;
  }
  if (!schema.is_object()) {
    return false;
  }
  auto props = schema.find("properties");
  const bool no_props = props == schema.end() || (props->is_object() && props->empty());
  const bool object_type = !schema.contains("type") || (schema["type"].is_string() && schema["type"] == "object");
  auto extra = schema.find("additionalProperties");
  const bool closed_or_absent = extra == schema.end() || (extra->is_boolean() && !extra->get<bool>());
  return object_type && no_props && closed_or_absent && !schema.contains("anyOf") && !schema.contains("oneOf") &&
         !schema.contains("allOf") && !schema.contains("$ref");
}

bool no_required(const Json& schema) {
  auto req = schema.is_object() ? schema.find("required") : schema.end();
  // The object test comes first, so req is read only when it came from a real lookup.
  return !schema.is_object() || req == schema.end() || !req->is_array() || req->empty();
}

std::string section(const Namespace& ns, const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    joined += (joined.empty() ? "" : "\n\n") + p;
  }
  return fmt::format("\nnamespace {} {{\n  {}\n}}", ns.ts_name, joined);
}

}  // namespace

// Joins the original names, not the TypeScript ones: "shell" in "developer" is "developer__shell",
// the key its callback is registered under.
std::string FunctionDescriptor::identifier() const { return ns ? *ns + "__" + name : name; }

// A required input gives "export async function shell(input: ShellInput): Promise<any>". If
// nothing is required the parameter gets the default {}, so it can be left out of the call.
std::string RegisteredFunction::signature() const {
  std::string param;
  if (!input_type.empty()) {
    param = "input: " + input_type + (input_optional ? " = {}" : "");
  }
  return fmt::format("{}{}export async function {}({}): Promise<{}>", doc, doc.empty() ? "" : "\n", ts_name, param,
      output_type);
}

std::string RegisteredFunction::details() const {
  std::string defs = input_definitions;
  if (!output_definitions.empty()) {
    defs += (defs.empty() ? "" : "\n\n") + output_definitions;
  }
  return defs.empty() ? signature() : defs + "\n\n" + signature();
}

// A refused tool is logged and returned as an error before anything is stored, so the instance
// stays as it was.
std::expected<void, std::string> RuntimeInstance::register_function(FunctionDescriptor descriptor) {
  auto refused = check_schemas(descriptor);
  if (!refused) {
    TOVAN_LOG_WARN(kLogTarget, "code mode: skipping tool that failed to register",
        {"tool", descriptor.identifier()}, {"error", refused.error()});
    return refused;
  }
  return add(std::move(descriptor));
}

// Booleans pass because true and false are valid JSON Schemas, and null passes because add treats
// it like a missing schema.
std::expected<void, std::string> RuntimeInstance::check_schemas(const FunctionDescriptor& descriptor) {
  if (descriptor.input_schema && !descriptor.input_schema->is_object() && !descriptor.input_schema->is_boolean() &&
      !descriptor.input_schema->is_null()) {
    return std::unexpected(fmt::format("input schema must be a JSON object, got {}", descriptor.input_schema->type_name()));
  }
  if (descriptor.output_schema && !descriptor.output_schema->is_object() && !descriptor.output_schema->is_boolean() &&
      !descriptor.output_schema->is_null()) {
    return std::unexpected(
        fmt::format("output schema must be a JSON object, got {}", descriptor.output_schema->type_name()));
  }
  return {};
}

std::expected<void, std::string> RuntimeInstance::add(FunctionDescriptor descriptor) {
  RegisteredFunction fn;
  fn.ts_name = typescript_function_name(descriptor.name);
  if (descriptor.description && !descriptor.description->empty()) {
    fn.doc = doc_comment(*descriptor.description);
  }
  const std::string base = type_base(fn.ts_name);
  const Json input = descriptor.input_schema.value_or(Json());
  if (!takes_no_input(input)) {
    TypeDeclaration in = declare_type(base + "Input", input);
    fn.input_type = in.type_name;
    fn.input_definitions = std::move(in.definitions);
    fn.input_optional = no_required(input);
  }
  // Stays "any" when there is no output schema or it is null.
  fn.output_type = "any";
  if (descriptor.output_schema && !descriptor.output_schema->is_null()) {
    TypeDeclaration out = declare_type(base + "Output", *descriptor.output_schema);
    fn.output_type = out.type_name;
    fn.output_definitions = std::move(out.definitions);
  }
  Namespace* target = nullptr;
  for (auto& ns : namespaces_) {
    // Compares the original namespace, including its absence, and not the TypeScript name made
    // from it.
    if (ns.ns == descriptor.ns) {
      target = &ns;
    }
  }
  if (target == nullptr) {
    Namespace ns;
    ns.ns = descriptor.ns;
    ns.ts_name = typescript_namespace_name(descriptor.ns ? std::optional<std::string_view>(*descriptor.ns) : std::nullopt);
    namespaces_.push_back(std::move(ns));
    // Taken after push_back, which may move the elements; nothing is added to namespaces_ between
    // here and the use of target.
    target = &namespaces_.back();
  }
  // Moved last, since the steps above still read the descriptor's names and schemas.
  fn.descriptor = std::move(descriptor);
  target->functions.push_back(std::move(fn));
  rebuild_sdk_files();
  return {};
}

// The pointers refer into this instance's vectors, so they must not be used after another function
// is registered or the instance is gone.
std::vector<std::pair<const Namespace*, const RegisteredFunction*>> RuntimeInstance::functions() const {
  std::vector<std::pair<const Namespace*, const RegisteredFunction*>> out;
  for (const auto& ns : namespaces_) {
    for (const auto& fn : ns.functions) {
      out.emplace_back(&ns, &fn);
    }
  }
  return out;
}

std::size_t RuntimeInstance::function_count() const {
  std::size_t n = 0;
  for (const auto& ns : namespaces_) {
    n += ns.functions.size();
  }
  return n;
}

std::string RuntimeInstance::function_listing() const {
  std::string text;
  for (const auto& ns : namespaces_) {
    if (ns.functions.empty()) {
      continue;
    }
    std::vector<std::string> parts;
    for (const auto& fn : ns.functions) {
      parts.push_back(fn.signature());
    }
    text += (text.empty() ? "" : "\n\n") + section(ns, parts);
  }
  return format_typescript(text);
}

std::string RuntimeInstance::function_details(const std::vector<FunctionId>& ids) const {
  // Ids are matched by TypeScript names, as in "Developer" and "shell". Duplicates collapse in the
  // set, and the output follows registration order, not the order of the request.
  std::unordered_map<std::string, std::unordered_set<std::string>> wanted;
  for (const auto& id : ids) {
    wanted[id.ns].insert(id.name);
  }
  std::string text;
  for (const auto& ns : namespaces_) {
    auto it = wanted.find(ns.ts_name);
    if (it == wanted.end()) {
      continue;
    }
    std::vector<std::string> parts;
    for (const auto& fn : ns.functions) {
      if (it->second.contains(fn.ts_name)) {
        parts.push_back(fn.details());
      }
    }
    if (!parts.empty()) {
      text += (text.empty() ? "" : "\n\n") + section(ns, parts);
    }
  }
  // Ids that match nothing are left out without notice; only when none match does the caller get
  // this line, itself a valid TypeScript comment.
  if (text.empty()) {
    return "// No namespaces/functions match the request";
  }
  return format_typescript(text);
}

}  // namespace tovan::code_mode
