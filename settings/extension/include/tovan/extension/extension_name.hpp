#pragma once
// The key of an extension: its configured name with white space dropped, every character
// other than ASCII letters, digits, '-' and '_' turned into '_', and lower-cased. Every
// table, tool prefix and look-up uses the key.

#include <string>
#include <string_view>

namespace tovan::extension {

[[nodiscard]] std::string normalize_extension_name(std::string_view name);

}  // namespace tovan::extension
