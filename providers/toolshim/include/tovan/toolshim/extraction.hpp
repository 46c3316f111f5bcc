#pragma once
// Tool calls that a model wrote into its answer text: the special-token form
// (<|tool_call_begin|> header <|tool_call_argument_begin|> {...} <|tool_call_end|>) and
// bare JSON objects with "name" and "arguments". Also rescues a call of a code-execution
// tool that the turn does not offer when its code is exactly one shell call.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::toolshim {

using provider::Json;
using Tools = std::vector<provider::ToolDefinition>;

struct ShimToolCall {
  std::string name;
  Json arguments = Json::object();

  friend bool operator==(const ShimToolCall&, const ShimToolCall&) = default;
};

struct TokenCalls {
  std::vector<ShimToolCall> calls;
  // An entry called a code-execution tool that is not offered and no shell call came of it.
  bool unresolved_code_call = false;
};

TokenCalls parse_token_tool_calls(std::string_view text, const Tools& tools);
std::vector<ShimToolCall> scan_json_tool_calls(std::string_view text, const Tools& tools);

std::string strip_tool_call_markup(std::string_view text);
conversation::Message strip_token_sections(conversation::Message message);
conversation::Message drop_json_call_text(conversation::Message message);
conversation::Message scrub_tool_call_markup(conversation::Message message);
// "using tool:" in any letter case, or both "\"name\"" and "\"arguments\"".
bool has_tool_call_wording(std::string_view text);

std::optional<std::string> resolve_tool_name(std::string_view written, const Tools& tools);
std::string tool_name_key(std::string_view name);
std::expected<Json, std::string> parse_json_lenient(std::string_view text);
std::optional<ShimToolCall> code_call_to_shell_call(std::string_view name, const Json& arguments, const Tools& tools);
std::optional<std::string> unquote_script_string(std::string_view text);

bool text_names_missing_code_tool(std::string_view text, const Tools& tools);
bool json_names_missing_code_tool(const Json& value, const Tools& tools);
bool json_text_names_missing_code_tool(std::string_view text, const Tools& tools);
bool embedded_json_names_missing_code_tool(std::string_view text, const Tools& tools);

}  // namespace tovan::toolshim
