#pragma once
// The `plugins` key of config.yaml: per plugin folder path, whether the plugin is enabled; and
// the order in which plugin discovery lists the plugins it keeps.
//
// In config.yaml the map is a mapping of folder path to {enabled: <bool>}. Read from JSON (the
// PLUGINS variable, or a value stored as text) an entry may also be an array holding one
// boolean.

#include <compare>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "tovan/config/value_codec.hpp"

namespace tovan::config::plugins {

struct PluginConfigEntry {
  bool enabled = false;
  friend bool operator==(const PluginConfigEntry&, const PluginConfigEntry&) = default;
};

// No order of its own: written in whatever order the hash map visits it.
using PluginsMap = std::unordered_map<std::string, PluginConfigEntry>;

struct DiscoveredPlugin {
  std::string name;            // the plugin folder's name
  std::filesystem::path root;  // the plugin folder
  bool project = false;        // found in the working folder's .agents/plugins
};

// Project plugins first, then by name as bytes, then by root compared as paths.
[[nodiscard]] std::weak_ordering discovery_order(const DiscoveredPlugin& a, const DiscoveredPlugin& b);

}  // namespace tovan::config::plugins

namespace tovan::config {

template <>
struct ValueCodec<plugins::PluginsMap> {
  static std::expected<plugins::PluginsMap, std::string> decode(const YamlValue& v, ValueSource src);
  static YamlValue encode(const plugins::PluginsMap& map);
};

}  // namespace tovan::config
