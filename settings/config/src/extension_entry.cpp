/*
 * Converts an extension entry between its YAML mapping and its typed form. The enabled flag
 * belongs to the entry itself, while the remaining keys go through JSON to and from the
 * extension's own config codec.
 */
#include "tovan/config/extension_entry.hpp"

#include "tovan/base/try.hpp"

namespace tovan::config {

// Decoding stops at the first problem and returns its text. The flag is required and must be a
// real boolean: the string "true" is refused.
std::expected<ExtensionEntry, std::string> ValueCodec<ExtensionEntry>::decode(const YamlValue& v,
                                                                              ValueSource) {
  const YamlMapping* m = v.untagged().as_mapping();
  if (!m) return std::unexpected(invalid_type(v, "struct ExtensionEntry"));
  std::optional<bool> enabled;
  YamlMapping rest;
  for (const auto& [k, item] : *m) {
    const auto* key = k.untagged().as_string();
    if (!key) return std::unexpected(invalid_type(k, "a string"));
    if (*key == "enabled") {
      if (enabled) return std::unexpected(std::string("duplicate field `enabled`"));
      const auto* b = item.untagged().as_bool();
      if (!b) return std::unexpected(invalid_type(item, "a boolean"));
      enabled = *b;
      continue;
    }
    // Kept unchecked here; decode_extension_config judges these fields later.
    rest.append(k, item);
  }
  if (!enabled) return std::unexpected(std::string("missing field `enabled`"));
  TOVAN_TRY(auto fields, to_json(YamlValue(std::move(rest))));
  auto config = extension::decode_extension_config(fields, extension::TagSource::config_file);
  if (!config) return std::unexpected(config.error().message());
  return ExtensionEntry{*enabled, std::move(*config)};
}

// Writes the flag beside the config fields in one flat mapping, the shape decode takes apart.
YamlValue ValueCodec<ExtensionEntry>::encode(const ExtensionEntry& entry) {
  YamlMapping m;
  m.set("enabled", YamlValue(entry.enabled));
  const Json fields = entry.config.to_value();
  for (const auto& [key, value] : fields.items()) m.set(key, from_json(value));
  return YamlValue(std::move(m));
}

}  // namespace tovan::config
