#pragma once
// One entry of the `extensions` mapping of config.yaml: the enabled flag and, flattened
// beside it, the configuration that says how to start the extension. The configuration
// record has four kinds, chosen by the key `type`.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/config/value_codec.hpp"
#include "tovan/config/yaml_value.hpp"

namespace tovan::config {

struct StdioExtension {
  std::string name;
  std::string description;
  std::string cmd;
  std::vector<std::string> args;
  std::map<std::string, std::string> envs;
  std::vector<std::string> env_keys;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> cwd;
  std::optional<bool> bundled;
  std::vector<std::string> available_tools;
  friend bool operator==(const StdioExtension&, const StdioExtension&) = default;
};

struct BuiltinExtension {
  std::string name;
  std::string description;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> timeout;
  std::optional<bool> bundled;
  std::vector<std::string> available_tools;
  friend bool operator==(const BuiltinExtension&, const BuiltinExtension&) = default;
};

struct PlatformExtension {
  std::string name;
  std::string description;
  std::optional<std::string> display_name;
  std::optional<bool> bundled;
  std::vector<std::string> available_tools;
  friend bool operator==(const PlatformExtension&, const PlatformExtension&) = default;
};

struct StreamableHttpExtension {
  std::string name;
  std::string description;
  std::string uri;
  std::map<std::string, std::string> envs;
  std::vector<std::string> env_keys;
  std::map<std::string, std::string> headers;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> socket;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret_key;
  std::vector<std::string> scopes;
  std::optional<bool> bundled;
  std::vector<std::string> available_tools;
  friend bool operator==(const StreamableHttpExtension&, const StreamableHttpExtension&) = default;
};

// How to start one extension.
struct ExtensionConfig {
  std::variant<StdioExtension, BuiltinExtension, PlatformExtension, StreamableHttpExtension> kind;

  // The kind's tag: "stdio", "builtin", "platform" or "streamable_http".
  [[nodiscard]] std::string_view type() const;
  // A copy of the name every kind carries.
  [[nodiscard]] std::string name() const;
  // The name normalised: the key of its entry in the `extensions` mapping.
  [[nodiscard]] std::string key() const;
  [[nodiscard]] const std::string& description() const;

  friend bool operator==(const ExtensionConfig&, const ExtensionConfig&) = default;
};

struct ExtensionEntry {
  bool enabled = false;
  ExtensionConfig config;
  friend bool operator==(const ExtensionEntry&, const ExtensionEntry&) = default;
};

// Drops Unicode white space, keeps ASCII letters, digits, '-' and '_', turns every other
// character into '_', then lower-cases.
[[nodiscard]] std::string normalize_extension_name(std::string_view name);

// Decodes the configuration from the pairs of a mapping (the `type` key picks the kind;
// unknown keys are ignored).
[[nodiscard]] std::expected<ExtensionConfig, std::string> decode_extension_config(
    const YamlMapping& fields);

template <>
struct ValueCodec<ExtensionEntry> {
  static std::expected<ExtensionEntry, std::string> decode(const YamlValue& v, ValueSource src);
  // Keys in the fixed order of each kind; empty lists and absent credentials left out.
  static YamlValue encode(const ExtensionEntry& e);
};

}  // namespace tovan::config
