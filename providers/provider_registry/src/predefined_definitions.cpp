#include "tovan/provider_registry/predefined_definitions.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "builtin_definition_texts.hpp"

#include "tovan/base/try.hpp"

namespace tovan::provider_registry {
namespace {

struct ParsedSlot {
  std::once_flag once;
  std::optional<Result<DeclarativeProviderConfig>> value;
};

// One slot per text. Never freed: the definitions only hold memory, which the process's
// end gives back without running their destructors.
ParsedSlot* slots() {
  static ParsedSlot* const all = new ParsedSlot[builtin_definition_texts().size()];
  return all;
}

Result<DeclarativeProviderConfig> parse_text(const BuiltinDefinitionText& entry) {
  auto parsed = DeclarativeProviderConfig::parse(entry.text);
  if (!parsed) return std::unexpected(Error(parsed.error()).context(fmt::format("Failed to read {}", entry.file_name)));
  // The table's name was read from the text at build time; the two must agree, or look-ups by
  // name would hand out another provider's definition.
  if (parsed->name != entry.name) {
    return fail(fmt::format("Failed to read {}: its name is \"{}\", the table says \"{}\"", entry.file_name,
                            parsed->name, entry.name));
  }
  return parsed;
}

Result<const DeclarativeProviderConfig*> parsed_at(std::size_t index) {
  auto& slot = slots()[index];
  std::call_once(slot.once, [&] { slot.value = parse_text(builtin_definition_texts()[index]); });
  if (!*slot.value) return std::unexpected(slot.value->error());
  return &**slot.value;
}

}  // namespace

std::vector<std::string_view> predefined_provider_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : builtin_definition_texts()) names.push_back(entry.name);
  return names;
}

Result<const DeclarativeProviderConfig*> predefined_provider_definition(std::string_view name) {
  const auto table = builtin_definition_texts();
  const auto it = std::ranges::find(table, name, &BuiltinDefinitionText::name);
  if (it == table.end()) return nullptr;
  return parsed_at(static_cast<std::size_t>(it - table.begin()));
}

Result<std::vector<DeclarativeProviderConfig>> predefined_provider_definitions() {
  std::vector<DeclarativeProviderConfig> out;
  for (std::size_t i = 0; i < builtin_definition_texts().size(); ++i) {
    TOVAN_TRY(auto parsed, parsed_at(i));
    out.push_back(*parsed);
  }
  return out;
}

}  // namespace tovan::provider_registry
