/*
 * Reads and edits the "extensions" mapping of the configuration. Reads decode the mapping entry by
 * entry, so one bad entry does not hide the others. Edits go through one helper that changes the
 * mapping inside a locked update cycle of the store, and a failed save is logged, not returned to
 * the caller.
 */
#include "tovan/config/extensions.hpp"

#include <set>

#include "tovan/config/log_target.hpp"
#include "tovan/config/platform_extensions.hpp"

namespace tovan::config::extensions {

namespace {

// Decodes every entry of a mapping by the reading rules; `quiet` drops bad entries
// without a message.
std::vector<std::pair<std::string, ExtensionEntry>> decode_entries(const Config& config,
                                                                   const YamlMapping& mapping,
                                                                   bool quiet) {
  // Names a platform extension may have: those this configuration defines, plus those known to
  // have no client.
  std::set<std::string> platform_keys;
  for (const auto& def : config.platform_extension_defs()) platform_keys.insert(def.key);
  for (auto& key : platform_extensions_without_client()) platform_keys.insert(std::move(key));

  std::vector<std::pair<std::string, ExtensionEntry>> out;
  for (const auto& [k, value] : mapping) {
    const auto* key = k.untagged().as_string();
    if (!key) {
      if (!quiet) {
        config.log(LogLevel::Warn, std::string(kExtensionsLogTarget), "Skipping malformed extension config entry",
                   {{"key", debug_form(k)}});
      }
      continue;
    }
    // Works on a copy, so the name filled in below does not reach the caller's mapping. An entry
    // under the key "notes" without a name is decoded as if it said name: notes.
    YamlValue candidate = value;
    if (auto* m = candidate.untagged().as_mapping(); m && !m->contains("name")) {
      m->set("name", YamlValue(*key));
    }
    auto entry = decode_value<ExtensionEntry>(candidate);
    if (!entry) {
      if (!quiet) {
        config.log(LogLevel::Info, std::string(kExtensionsLogTarget), "Skipping malformed extension config entry",
                   {{"key", *key}, {"error", entry.error()}});
      }
      continue;
    }
    // A platform extension with an unknown name is dropped without a message, even when quiet is
    // false. Names are normalised first, to match the form of the keys.
    if (entry->config.as<PlatformExtension>() &&
        !platform_keys.contains(normalize_extension_name(entry->config.name()))) {
      continue;
    }
    out.emplace_back(*key, std::move(*entry));
  }
  return out;
}

// A missing value, or one that is not a mapping, gives an empty mapping, so an edit can start from
// nothing.
YamlMapping current_extensions(const YamlMapping& values) {
  const YamlValue* v = values.find("extensions");
  if (v) {
    if (const auto* m = v->untagged().as_mapping()) return *m;
  }
  return {};
}

// The mapping is read from the values handed over by update_values, not from an earlier read, so
// that changes saved by other writers in between are kept.
void save(const Config& config, const std::function<void(YamlMapping&)>& change) {
  auto result = config.update_values([&](YamlMapping& values) -> ConfigResult<> {
    YamlMapping ext = current_extensions(values);
    change(ext);
    values.set("extensions", YamlValue(std::move(ext)));
    return {};
  });
  if (!result) {
    config.log(LogLevel::Warn, std::string(kExtensionsLogTarget), "Failed to save extensions config: " + result.error().message());
  }
}

}  // namespace

// Any failed read, including a setting that is absent, logs a warning and gives an empty list.
std::vector<std::pair<std::string, ExtensionEntry>> get_all_extensions(const Config& config) {
  auto mapping = config.get_param<YamlMapping>("extensions");
  if (!mapping) {
    config.log(LogLevel::Warn, std::string(kExtensionsLogTarget),
               "Failed to load extensions: " + mapping.error().message() +
                   ". Falling back to empty object.");
    return {};
  }
  return decode_entries(config, *mapping, /*quiet=*/false);
}

// Looks at the raw mapping, so an entry that decode_entries would skip can still produce its
// warning. A failed read gives no warnings.
std::vector<std::string> get_warnings(const Config& config) {
  std::vector<std::string> out;
  auto mapping = config.get_param<YamlMapping>("extensions");
  if (!mapping) return out;
  for (const auto& [k, value] : *mapping) {
    const auto* key = k.untagged().as_string();
    const auto* entry = value.untagged().as_mapping();
    const YamlValue* type = entry ? entry->find("type") : nullptr;
    const auto* tag = type ? type->untagged().as_string() : nullptr;
    if (key && tag && *tag == "sse") out.push_back("'" + *key + "': SSE is unsupported, migrate to streamable_http");
  }
  return out;
}

// Stored under the key derived from the config, replacing an entry already there.
void set_extension(const Config& config, const ExtensionEntry& entry) {
  save(config, [&](YamlMapping& ext) { ext.set(entry.config.key(), encode_value(entry)); });
}

void remove_extension(const Config& config, std::string_view key) {
  save(config, [&](YamlMapping& ext) { ext.remove(key); });
}

// The result says whether a decodable entry had this key, not whether the save succeeded.
// Malformed entries and dropped platform extensions count as not found.
bool set_extension_enabled(const Config& config, std::string_view key, bool enabled) {
  bool found = false;
  save(config, [&](YamlMapping& ext) {
    // The loop runs over decoded copies, so setting a key in ext does not disturb the iteration.
    for (auto& [name, entry] : decode_entries(config, ext, /*quiet=*/true)) {
      if (name != key) continue;
      found = true;
      entry.enabled = enabled;
      ext.set(name, encode_value(entry));
    }
  });
  return found;
}

}  // namespace tovan::config::extensions
