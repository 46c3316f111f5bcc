/*
 * Reads a list of function ids from JSON arguments and words the errors for input of the wrong
 * shape. `read_function_ids` checks from the outside in and stops at the first problem, using
 * `describe_json_kind` to say what it found instead.
 */
#include <tovan/code_mode/runtime_instance.hpp>

#include <fmt/format.h>

namespace tovan::code_mode {

std::string describe_json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // Unsigned values have their own case because those above the signed 64-bit maximum would not
    // survive a read as `int64_t`.
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string:
      // `dump` adds the quotes and escapes; the replace handler keeps invalid UTF-8 from throwing
      // while an error is being reported.
      return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Order and duplicates are kept, and an empty array gives an empty list. One bad entry fails the
// whole call.
std::expected<std::vector<FunctionId>, std::string> read_function_ids(const Json& arguments) {
  auto it = arguments.is_object() ? arguments.find("functions") : arguments.end();
  if (!arguments.is_object() || it == arguments.end()) {
    return std::unexpected(std::string("missing field `functions`"));
  }
  if (!it->is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", describe_json_kind(*it)));
  }
  std::vector<FunctionId> ids;
  for (const auto& entry : *it) {
    if (!entry.is_string()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a string", describe_json_kind(entry)));
    }
    const std::string& text = entry.get_ref<const std::string&>();
    const std::size_t dot = text.find('.');
    // Exactly one dot is required: "a.b" splits into "a" and "b", while "a" and "a.b.c" are
    // refused.
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) {
      return std::unexpected(fmt::format("Expected format '<mod_name>.<fn_name>', got '{}'", text));
    }
    ids.push_back({text.substr(0, dot), text.substr(dot + 1)});
  }
  return ids;
}

}  // namespace tovan::code_mode
