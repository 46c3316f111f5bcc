// Answer text comes from the model: every extraction step must cope with any bytes,
// including code handed to the TypeScript parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovan/toolshim/extraction.hpp"

using namespace tovan::toolshim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Tools tools{{"developer__shell", std::nullopt, Json::object()}, {"a__read", std::nullopt, Json::object()}};
  (void)parse_token_tool_calls(text, tools);
  (void)scan_json_tool_calls(text, tools);
  (void)strip_tool_call_markup(text);
  (void)embedded_json_names_missing_code_tool(text, tools);
  (void)resolve_tool_name(text, tools);
  Json args = Json::object();
  args["code"] = std::string(text);
  (void)code_call_to_shell_call("execute_code", args, tools);
  return 0;
}
