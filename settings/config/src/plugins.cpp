/*
 * Converts the plugin map between config values and typed entries, and defines the order of
 * discovered plugins. Decoding picks a separate entry reader for JSON and for YAML because the two
 * accept different shapes. The first bad entry ends decoding with its error, so a partial map is
 * not returned.
 */
#include "tovan/config/plugins.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"

namespace tovan::config {

namespace {

using plugins::PluginConfigEntry;
using plugins::PluginsMap;

// Accepts a mapping or a one-element sequence, so `{"enabled": true}` and `[true]` give the same
// entry. Other keys of the mapping are ignored, and null ends in the type error at the bottom.
std::expected<PluginConfigEntry, std::string> entry_from_json(const YamlValue& value) {
  const YamlValue& v = value.untagged();
  if (const auto* m = v.as_mapping()) {
    const YamlValue* enabled = m->find("enabled");
    if (!enabled) return std::unexpected(std::string("missing field `enabled`"));
    const auto* b = enabled->untagged().as_bool();
    if (!b) return std::unexpected(invalid_type(*enabled, "a boolean"));
    return PluginConfigEntry{*b};
  }
  if (const auto* seq = v.as_sequence()) {
    if (seq->empty()) {
      return std::unexpected(std::string("invalid length 0, expected struct PluginConfigEntry with 1 element"));
    }
    // The first element's type is checked before the length: `["x", true]` reports the bad type,
    // while `[true, false]` reports length 2.
    const auto* b = (*seq)[0].untagged().as_bool();
    if (!b) return std::unexpected(invalid_type((*seq)[0], "a boolean"));
    if (seq->size() > 1) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", seq->size()));
    }
    return PluginConfigEntry{*b};
  }
  return std::unexpected(invalid_type(value, "struct PluginConfigEntry"));
}

std::expected<PluginConfigEntry, std::string> entry_from_yaml(const YamlValue& value) {
  const YamlValue& v = value.untagged();
  // Null is treated as a mapping without its field, so the error names `enabled` and not a wrong
  // type.
  if (v.is_null()) return std::unexpected(std::string("missing field `enabled`"));
  const auto* m = v.as_mapping();
  if (!m) return std::unexpected(invalid_type(value, "struct PluginConfigEntry"));
  std::optional<bool> enabled;
  // Walks every key where the JSON reader looks one up, so a key that is not a string fails the
  // entry even when `enabled` is present.
  for (const auto& [k, item] : *m) {
    const auto* key = k.untagged().as_string();
    if (!key) return std::unexpected(invalid_type(k, "field identifier"));
    if (*key != "enabled") continue;
    const auto* b = item.untagged().as_bool();
    if (!b) return std::unexpected(invalid_type(item, "a boolean"));
    enabled = *b;
  }
  if (!enabled) return std::unexpected(std::string("missing field `enabled`"));
  return PluginConfigEntry{*enabled};
}

}  // namespace

std::expected<PluginsMap, std::string> ValueCodec<PluginsMap>::decode(const YamlValue& value,
                                                                     ValueSource src) {
  const YamlValue& v = value.untagged();
  // A YAML key with nothing after it is null and means no plugins; a JSON null goes on to the type
  // error.
  if (src == ValueSource::Yaml && v.is_null()) return PluginsMap{};
  const auto* m = v.as_mapping();
  if (!m) return std::unexpected(invalid_type(value, "a map"));
  PluginsMap out;
  for (const auto& [k, item] : *m) {
    const auto* name = k.untagged().as_string();
    if (!name) return std::unexpected(invalid_type(k, "a string"));
    TOVAN_TRY(auto entry, src == ValueSource::Json ? entry_from_json(item) : entry_from_yaml(item));
    out.insert_or_assign(*name, entry);
  }
  return out;
}

YamlValue ValueCodec<PluginsMap>::encode(const PluginsMap& map) {
  YamlMapping m;
  for (const auto& [name, entry] : map) {
    YamlMapping e;
    e.set("enabled", YamlValue(entry.enabled));
    m.set(name, YamlValue(std::move(e)));
  }
  return YamlValue(std::move(m));
}

}  // namespace tovan::config

namespace tovan::config::plugins {

// Project plugins come before the others, then names decide, then root paths. Equivalent means
// only that these three agree.
std::weak_ordering discovery_order(const DiscoveredPlugin& a, const DiscoveredPlugin& b) {
  if (a.project != b.project) return a.project ? std::weak_ordering::less : std::weak_ordering::greater;
  if (int c = a.name.compare(b.name); c != 0) {
    return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  int c = a.root.compare(b.root);  // component by component
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace tovan::config::plugins
