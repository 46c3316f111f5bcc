#pragma once
// The ready-made provider definitions compiled into the program, by file name.

#include <span>
#include <string_view>

namespace tovan::provider_registry {

struct BuiltinDefinitionText {
  std::string_view file_name;
  std::string_view name;  // the "name" member of the text, read at build time
  std::string_view text;
};

std::span<const BuiltinDefinitionText> builtin_definition_texts();

}  // namespace tovan::provider_registry
