#pragma once
// A provider described by data: one JSON object per provider, from the definitions the
// program carries or from the user's custom_providers folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/base/error.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/provider_metadata.hpp"

namespace tovan::provider_registry {

enum class ProviderEngine { OpenAI, Ollama, Anthropic };
// "openai", "ollama", "anthropic".
std::string_view to_string(ProviderEngine engine);
// The engine of one of the six names spelled exactly ("openai", "anthropic", "ollama",
// each also with "_compatible"), as definition files write them; every reader of an
// engine name goes through it with its own trimming and texts.
std::optional<ProviderEngine> engine_from_name(std::string_view name);
// The name a custom provider's definition stores: "openai_compatible" and so on.
std::string_view compatible_name(ProviderEngine engine);
// An engine name as a person types or sends it: trimmed, any case, with or without
// "_compatible"; else "Invalid provider type: " and the text as given. Definition files
// spell the six names exactly and are not read through this.
Result<ProviderEngine> provider_engine_from_str(std::string_view text);

struct EnvVarConfig {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> default_value;
  bool required = false;
  bool secret = false;
  std::optional<bool> primary;

  friend bool operator==(const EnvVarConfig&, const EnvVarConfig&) = default;
};

// How to obtain the credential by running a program.
struct AuthConfig {
  std::string command;
  std::vector<std::string> args;
  std::uint64_t refresh_interval = 3600;  // seconds; 0: never expires
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<std::string> cwd;

  // All five keys in order, null for absent values.
  [[nodiscard]] Json to_json() const;
  static Result<AuthConfig> from_json(const Json& j);

  friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};

struct DeclarativeProviderConfig {
  std::string name;
  ProviderEngine engine = ProviderEngine::OpenAI;
  std::string display_name;
  std::optional<std::string> description;
  std::string api_key_env;
  std::string base_url;
  std::vector<provider::ModelInfo> models;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> session_id_header_override;
  std::optional<std::uint64_t> timeout_seconds;
  std::optional<bool> supports_streaming;
  bool requires_auth = true;
  std::optional<std::string> catalog_provider_id;
  std::optional<std::string> base_path;
  std::optional<std::vector<EnvVarConfig>> env_vars;
  std::optional<AuthConfig> auth;
  std::optional<bool> dynamic_models;
  bool skip_canonical_filtering = false;
  std::optional<std::string> model_doc_link;
  std::vector<std::string> setup_steps;
  bool toolshim = false;
  bool preserves_thinking = false;
  bool emit_clear_thinking = false;
  std::optional<provider::ProviderSetupMetadata> setup;

  static Result<DeclarativeProviderConfig> from_json(const Json& j);
  static Result<DeclarativeProviderConfig> parse(std::string_view text);
  // The file form: every member in declaration order, unset ones null (a model's
  // resolved_model, thinking_preservation_format and request_params left out instead).
  [[nodiscard]] Json to_json() const;
  // to_json written with two-space indentation, no line break at the end.
  [[nodiscard]] std::string to_file_text() const;
};

// What a folder of provider files gave: the definitions read, in file-name order, and one
// text per file that could not be read or parsed, naming that file.
struct CustomProviderFiles {
  std::vector<DeclarativeProviderConfig> definitions;
  std::vector<std::string> failures;
};
// Every *.json file of the folder; nothing when the folder is missing. A file that fails
// leaves out only itself; only a folder that cannot be listed fails.
Result<CustomProviderFiles> load_custom_providers_dir(const std::filesystem::path& folder);

}  // namespace tovan::provider_registry
