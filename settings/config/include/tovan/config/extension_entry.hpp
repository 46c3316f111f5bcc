#pragma once
// One entry of the `extensions` mapping of config.yaml: the enabled flag and, flattened
// beside it, the extension's configuration record (how to start it; four kinds chosen by
// the key `type`), which the extension library owns.

#include <expected>
#include <string>

#include "tovan/config/value_codec.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/extension/extension_config.hpp"
#include "tovan/extension/extension_name.hpp"

namespace tovan::config {

using extension::BuiltinExtension;
using extension::ExtensionConfig;
using extension::normalize_extension_name;
using extension::PlatformExtension;
using extension::StdioExtension;
using extension::StreamableHttpExtension;

struct ExtensionEntry {
  bool enabled = false;
  ExtensionConfig config;
  friend bool operator==(const ExtensionEntry&, const ExtensionEntry&) = default;
};

template <>
struct ValueCodec<ExtensionEntry> {
  // `enabled` must be a boolean; the other pairs are read as the configuration record,
  // with the messages of its reader.
  static std::expected<ExtensionEntry, std::string> decode(const YamlValue& v, ValueSource src);
  // `enabled` first, then `type` and the kind's keys in the record's order; empty lists
  // and absent credentials left out.
  static YamlValue encode(const ExtensionEntry& e);
};

}  // namespace tovan::config
