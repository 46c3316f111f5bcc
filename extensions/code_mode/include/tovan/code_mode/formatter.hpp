#pragma once
// Re-indents TypeScript declaration text by its brackets (two spaces a level) and
// trims trailing blanks; strings, comments and template texts are left as written.

#include <string>
#include <string_view>

namespace tovan::code_mode {

[[nodiscard]] std::string format_typescript(std::string_view text);

}  // namespace tovan::code_mode
