/*
 * Rewrites a config mapping in place, in one of two ways. When `providers` already exists, it only
 * fills in a missing `active_provider` and drops the leftover old keys; otherwise it builds
 * `providers` out of those keys and then removes them.
 */
#include "provider_migration.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tovan::config::detail {

namespace {

constexpr std::string_view kSuffix = "_configured";

// A value that is not text counts the same as a missing key.
std::optional<std::string> text_value(const YamlMapping& m, std::string_view key) {
  const YamlValue* v = m.find(key);
  if (!v) return std::nullopt;
  if (const auto* s = v->untagged().as_string()) return *s;
  return std::nullopt;
}

// Returns copies of the keys, so callers can remove entries from the mapping while they walk the
// list.
std::vector<std::string> string_keys(const YamlMapping& m) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : m) {
    if (const auto* s = k.untagged().as_string()) keys.push_back(*s);
  }
  return keys;
}

}  // namespace

bool migrate_provider_keys(YamlMapping& values) {
  if (values.contains("providers")) {
    // Has to run before the loop below, which deletes the TOVAN_PROVIDER key it reads.
    if (!values.contains("active_provider")) {
      if (auto provider = text_value(values, "TOVAN_PROVIDER")) {
        values.set("active_provider", YamlValue(*provider));
      }
    }
    bool removed = false;
    for (const auto& key : string_keys(values)) {
      if (key == "TOVAN_MODEL" || key == "TOVAN_PROVIDER" || key.ends_with(kSuffix)) {
        // `remove` stands on the left so that it runs for every matching key; with the operands
        // swapped, the first success would short-circuit the rest.
        removed = values.remove(key) || removed;
      }
    }
    return removed;
  }

  std::optional<std::string> provider = text_value(values, "TOVAN_PROVIDER");
  std::string model = text_value(values, "TOVAN_MODEL").value_or("");
  std::vector<std::string> names;
  for (const auto& key : string_keys(values)) {
    if (!key.ends_with(kSuffix)) continue;
    std::string_view name = key;
    while (name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());
    names.emplace_back(name);
  }
  // The active provider gets an entry even when it has no marker key of its own.
  if (provider && std::find(names.begin(), names.end(), *provider) == names.end()) {
    names.push_back(*provider);
  }
  if (!provider && names.empty()) return false;

  YamlMapping providers;
  for (const auto& name : names) {
    YamlMapping entry;
    entry.set("enabled", YamlValue(true));
    // Only the active provider inherits the old model: with provider `a`, model `m` and a marker
    // for `b`, `a` gets `m` and `b` gets an empty model.
    entry.set("model", YamlValue(provider && name == *provider ? model : std::string()));
    entry.set("configured", YamlValue(true));
    providers.set(name, YamlValue(std::move(entry)));
  }
  values.set("providers", YamlValue(std::move(providers)));
  if (provider) values.set("active_provider", YamlValue(*provider));
  values.remove("TOVAN_PROVIDER");
  values.remove("TOVAN_MODEL");
  for (const auto& name : names) values.remove(name + std::string(kSuffix));
  return true;
}

}  // namespace tovan::config::detail
