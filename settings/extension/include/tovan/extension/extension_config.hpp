#pragma once
// How one extension is started or reached: a record tagged by "type" with four kinds. The
// same encoding serves config.yaml entries, session data, recipes and protocol messages.
//
//   auto config = extension::decode_extension_config(value);   // "unknown variant `sse`, ..."
//   Json v = config->to_value();                               // "type" first, fields in order
//
// A record also reads from a list of its field values in declaration order, the tag
// first. A configuration-file entry may give the kind's index (0 to 3) in place of the
// tag text; nowhere else. Depends on nothing but the JSON layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/extension/envs.hpp"
#include "tovan/json/json.hpp"

namespace tovan::extension {

enum class ExtensionKind { stdio, builtin, platform, streamable_http };

struct StdioExtension {
  std::string name;
  std::string description;
  std::string cmd;
  std::vector<std::string> args;
  Envs envs;
  std::vector<std::string> env_keys;
  std::optional<std::uint64_t> timeout;  // seconds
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
  Envs envs;
  std::vector<std::string> env_keys;
  std::map<std::string, std::string> headers;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> socket;
  std::optional<std::string> client_id;
  // The name of the stored secret that holds the OAuth client's secret, never the secret.
  std::optional<std::string> client_secret_key;
  std::vector<std::string> scopes;
  std::optional<bool> bundled;
  std::vector<std::string> available_tools;
  friend bool operator==(const StreamableHttpExtension&, const StreamableHttpExtension&) = default;
};

// Where a record is read from: only configuration-file entries take a kind index.
enum class TagSource { text_only, config_file };

class ExtensionConfig {
public:
  using Kind = std::variant<StdioExtension, BuiltinExtension, PlatformExtension, StreamableHttpExtension>;

  ExtensionConfig() = default;
  ExtensionConfig(Kind kind) : kind_(std::move(kind)) {}  // NOLINT: every kind is a config
  ExtensionConfig(StdioExtension k) : kind_(std::move(k)) {}  // NOLINT
  ExtensionConfig(BuiltinExtension k) : kind_(std::move(k)) {}  // NOLINT
  ExtensionConfig(PlatformExtension k) : kind_(std::move(k)) {}  // NOLINT
  ExtensionConfig(StreamableHttpExtension k) : kind_(std::move(k)) {}  // NOLINT

  [[nodiscard]] const Kind& kind() const { return kind_; }
  [[nodiscard]] Kind& kind() { return kind_; }
  [[nodiscard]] ExtensionKind type() const { return static_cast<ExtensionKind>(kind_.index()); }
  // "stdio", "builtin", "platform" or "streamable_http".
  [[nodiscard]] std::string_view tag() const;
  [[nodiscard]] const std::string& name() const;
  [[nodiscard]] const std::string& description() const;
  [[nodiscard]] const std::vector<std::string>& available_tools() const;
  // The extension's key: the name normalised.
  [[nodiscard]] std::string key() const;

  template <class K>
  [[nodiscard]] const K* as() const {
    return std::get_if<K>(&kind_);
  }
  template <class K>
  [[nodiscard]] K* as() {
    return std::get_if<K>(&kind_);
  }

  // Reads with the node's own decode options; the tag must be text.
  static json::Result<ExtensionConfig> from_json(const json::Node& node);
  // As from_json, with the index form of the tag accepted.
  static json::Result<ExtensionConfig> from_config_entry(const json::Node& node);

  // "type" first, then the kind's fields in declaration order; empty "available_tools"
  // (and, for streamable_http, absent "client_id"/"client_secret_key" and empty "scopes")
  // left out; other absent optional fields written as null.
  [[nodiscard]] Json to_value() const;

  friend bool operator==(const ExtensionConfig&, const ExtensionConfig&) = default;

private:
  Kind kind_;
};

// The decode options of every extension reader: a null is named "unit value".
[[nodiscard]] const json::DecodeOptions& extension_decode_options();

// A record from a value in memory or from JSON text, with the "unit value" wording.
[[nodiscard]] json::Result<ExtensionConfig> decode_extension_config(const Json& value,
                                                                    TagSource source = TagSource::text_only);
[[nodiscard]] json::Result<ExtensionConfig> decode_extension_config_text(std::string_view text,
                                                                         TagSource source = TagSource::text_only);

}  // namespace tovan::extension
