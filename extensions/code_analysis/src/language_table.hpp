#pragma once
// The ten languages the parser knows: each row's extensions, grammar, four queries and the
// node kinds that mark enclosing functions, their names and enclosing types.

#include <span>
#include <string_view>

struct TSLanguage;

namespace tovan::code_analysis {

struct LanguageSpec {
  std::string_view name;
  std::span<const std::string_view> extensions;
  const TSLanguage* (*grammar)();
  std::string_view function_query;
  std::string_view class_query;
  std::string_view import_query;
  std::string_view call_query;
  std::span<const std::string_view> function_kinds;
  std::span<const std::string_view> name_kinds;
  std::span<const std::string_view> container_kinds;
  std::span<const std::string_view> field_body_kinds;
};

[[nodiscard]] std::span<const LanguageSpec> language_table();

// The first row listing the extension, compared exactly.
[[nodiscard]] const LanguageSpec* language_for_extension(std::string_view extension);

}  // namespace tovan::code_analysis
