#pragma once
// TypeScript declarations generated from JSON schemas: a named type per schema plus
// the named types its nested objects need.

#include <tovan/json/document.hpp>

#include <string>
#include <string_view>

namespace tovan::code_mode {

struct TypeDeclaration {
  // The type name to use in a signature ("any" when the schema says nothing usable).
  std::string type_name;
  // "type X = ...;" / "interface X {...}" definitions, empty when none is needed.
  std::string definitions;
};

// Never fails: unknown or malformed parts of the schema become `any`/`unknown`.
[[nodiscard]] TypeDeclaration declare_type(std::string_view type_name, const Json& schema);

// "/** ... */" from a description; empty text for an empty description.
[[nodiscard]] std::string doc_comment(std::string_view description, std::string_view indent = "");

}  // namespace tovan::code_mode
