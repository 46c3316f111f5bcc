#pragma once
// The TypeScript names under which registered functions are shown and called.

#include <optional>
#include <string>
#include <string_view>

namespace tovan::code_mode {

// "Tools" when absent, "" when empty, else UpperCamelCase with one edge underscore kept.
[[nodiscard]] std::string typescript_namespace_name(std::optional<std::string_view> ns);
// lowerCamelCase with one edge underscore kept; "" for "".
[[nodiscard]] std::string typescript_function_name(std::string_view name);

}  // namespace tovan::code_mode
