/*
 * Reads and writes the entries under `providers`, and works out which provider and model are
 * active. The active values come from the environment first, then from the newer config keys, then
 * from the older ones, and the model lookup depends on the provider lookup. Writes rebuild the
 * whole `providers` mapping inside one config update. Reading is lenient: entries that do not
 * decode are skipped and logged.
 */
#include "tovan/config/providers.hpp"

#include <fmt/format.h>

#include "text_utils.hpp"

#include "tovan/base/try.hpp"
#include "tovan/config/log_target.hpp"

namespace tovan::config {

// No field is required: null or an empty mapping gives a default entry, and a missing field keeps
// its default. Unknown keys are ignored, but a key that is not text or a known field given twice
// fails the whole entry.
std::expected<providers::ProviderEntry, std::string> ValueCodec<providers::ProviderEntry>::decode(
    const YamlValue& value, ValueSource src) {
  const YamlValue& v = value.untagged();
  providers::ProviderEntry entry;
  if (v.is_null()) return entry;
  const YamlMapping* m = v.as_mapping();
  if (!m) return std::unexpected(invalid_type(value, "struct ProviderEntry"));
  bool seen_enabled = false, seen_model = false, seen_configured = false;
  for (const auto& [k, item] : *m) {
    const auto* key = k.untagged().as_string();
    if (!key) return std::unexpected(invalid_type(k, "a string"));
    // Returns an error text the second time a field turns up, and otherwise marks it as seen.
    auto once = [&](bool& seen) -> std::optional<std::string> {
      if (seen) return "duplicate field `" + *key + "`";
      seen = true;
      return std::nullopt;
    };
    if (*key == "enabled" || *key == "configured") {
      // The two boolean fields share this branch, so the flag here and the target below must be
      // chosen by the same test.
      bool& seen = *key == "enabled" ? seen_enabled : seen_configured;
      if (auto dup = once(seen)) return std::unexpected(*dup);
      TOVAN_TRY(auto b, decode_value<bool>(item, src));
      (*key == "enabled" ? entry.enabled : entry.configured) = b;
    } else if (*key == "model") {
      if (auto dup = once(seen_model)) return std::unexpected(*dup);
      TOVAN_TRY(auto s, decode_value<std::string>(item, src));
      entry.model = std::move(s);
    }
  }
  return entry;
}

YamlValue ValueCodec<providers::ProviderEntry>::encode(const providers::ProviderEntry& e) {
  YamlMapping m;
  m.set("enabled", YamlValue(e.enabled));
  m.set("model", YamlValue(e.model));
  m.set("configured", YamlValue(e.configured));
  return YamlValue(std::move(m));
}

}  // namespace tovan::config

namespace tovan::config::providers {

namespace {

std::string entry_debug(const ProviderEntry& e) {
  return fmt::format("Ok(ProviderEntry {{ enabled: {}, model: \"{}\", configured: {} }})", e.enabled,
                     e.model, e.configured);
}

// The entries of one `providers` value; `config` set means malformed ones are reported.
std::vector<std::pair<std::string, ProviderEntry>> decode_entries(const YamlMapping& mapping,
                                                                 const Config* config) {
  std::vector<std::pair<std::string, ProviderEntry>> out;
  for (const auto& [k, value] : mapping) {
    const auto* name = k.as_string();
    auto entry = decode_value<ProviderEntry>(value.untagged());
    // One bad entry is left out and the loop goes on, so it does not hide the other providers.
    if (name && entry) {
      out.emplace_back(*name, std::move(*entry));
      continue;
    }
    if (config) {
      // The logged value is the decoding error or, when only the key was at fault, the entry that
      // decoded well.
      config->log(LogLevel::Warn, std::string(kProvidersLogTarget), "Skipping malformed provider config entry",
                  {{"key", debug_form(k)},
                   {"value", entry ? entry_debug(*entry) : "Err(\"" + entry.error() + "\")"}});
    }
  }
  return out;
}

// Any failure to read the key becomes "no value", which lets the lookups below move on to their
// next source.
std::optional<std::string> text_param(const Config& config, std::string_view key) {
  auto v = config.get_param<std::string>(key);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A variable read as it is, without parsing its text.
std::optional<std::string> raw_env(const Config& config, std::string_view name) {
  auto v = config.environment().get(name);
  // A value that is not valid UTF-8 counts as unset, so the lookup falls through to the config.
  if (!v || !detail::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

Json ProviderConfigStatus::to_json() const {
  Json j;
  j["providerId"] = provider_id;
  j["isConfigured"] = is_configured;
  return j;
}

// When `providers` is missing or cannot be read as a mapping, the result is an empty list and not
// an error.
std::vector<std::pair<std::string, ProviderEntry>> read_provider_entries(const Config& config) {
  auto mapping = config.get_param<YamlMapping>("providers");
  if (!mapping) return {};
  return decode_entries(*mapping, &config);
}

// Decodes all entries to find one, so each call can log the malformed ones again. The entry may be
// moved out because the list is a temporary that lives only as long as the loop.
std::optional<ProviderEntry> provider_entry(const Config& config, std::string_view name) {
  for (auto& [n, entry] : read_provider_entries(config)) {
    if (n == name) return std::move(entry);
  }
  return std::nullopt;
}

// The order of these reads is the precedence: the environment variable overrides
// `active_provider`, which overrides the older config key.
std::optional<std::string> active_provider_name(const Config& config) {
  if (auto env = raw_env(config, "TOVAN_PROVIDER")) return env;
  if (auto v = text_param(config, "active_provider")) return v;
  return text_param(config, "TOVAN_PROVIDER");
}

std::optional<std::string> active_model_name(const Config& config) {
  if (auto env = raw_env(config, "TOVAN_MODEL")) return env;
  if (auto provider = active_provider_name(config)) {
    // An empty model in the entry means that none was chosen: if the active provider has model ""
    // and the config's TOVAN_MODEL is `m`, the result is `m`.
    if (auto entry = provider_entry(config, *provider); entry && !entry->model.empty()) {
      return entry->model;
    }
  }
  return text_param(config, "TOVAN_MODEL");
}

// Replaces the whole entry, not just its model, or adds it when the name is new. The current
// entries are read inside the update callback, so the rebuild starts from the values being updated
// and not from an earlier read.
ConfigResult<> set_provider_model(const Config& config, std::string_view name,
                                  const ProviderEntry& entry) {
  return config.update_values([&](YamlMapping& values) -> ConfigResult<> {
    std::vector<std::pair<std::string, ProviderEntry>> entries;
    if (const YamlValue* current = values.find("providers")) {
      // The null config turns logging off; entries that do not decode are silently left out of the
      // rebuilt mapping.
      if (const auto* m = current->untagged().as_mapping()) entries = decode_entries(*m, nullptr);
    }
    YamlMapping rebuilt;
    for (const auto& [n, e] : entries) rebuilt.set(n, encode_value(e));
    // Set after the copied entries, so that it takes the place of an older one with the same name.
    rebuilt.set(name, encode_value(entry));
    values.set("providers", YamlValue(std::move(rebuilt)));
    return {};
  });
}

// The name is stored first, in an update of its own, and if that fails the entry is not touched.
// The entry is then overwritten whole, so the provider ends up enabled and configured whatever it
// was before.
ConfigResult<> set_active_provider(const Config& config, std::string_view name,
                                   std::string_view model) {
  if (auto r = config.set_param("active_provider", std::string(name)); !r) return r;
  return set_provider_model(config, name, ProviderEntry{true, std::string(model), true});
}

// A provider without an entry only has its old marker key deleted. With an entry, the marker goes
// last, and only once the entry has been saved as unconfigured.
ConfigResult<> mark_provider_unconfigured(const Config& config, std::string_view name) {
  if (auto entry = provider_entry(config, name)) {
    entry->configured = false;
    if (auto r = set_provider_model(config, name, *entry); !r) return r;
  }
  return config.delete_param(std::string(name) + "_configured");
}

}  // namespace tovan::config::providers
