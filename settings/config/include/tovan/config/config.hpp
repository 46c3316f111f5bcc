#pragma once
// The program's settings store. Every read sees the files as they are now: the layered
// config.yaml files (lowest precedence first, the user's file last and the only one
// written), with an environment variable named after the key in upper case taking
// precedence for that key. Secrets come from the secret store under the same environment
// precedence, through a cache that a secret write of this process empties.
//
// One store serves the process (Config::global); tests and tools build their own over a
// folder and a fixed environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/base/error.hpp"
#include "tovan/base/text.hpp"
#include "tovan/config/config_error.hpp"
#include "tovan/config/config_log.hpp"
#include "tovan/config/env_value.hpp"
#include "tovan/config/platform_extensions.hpp"
#include "tovan/config/secret_store.hpp"
#include "tovan/config/value_codec.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::config {

struct ConfigSetup {
  // Lowest precedence first; never empty; the last one is the writable file.
  std::vector<std::filesystem::path> config_paths;
  std::filesystem::path secrets_path;
  // Must outlive the store.
  const os::Environment* environment = &os::process_environment();
  // Defaults to the secrets file at secrets_path.
  std::unique_ptr<SecretStore> secret_store;
  // Defaults to the process-wide list of platform_extensions.hpp.
  PlatformExtensionSource platform_extensions;
  LogSink log;
  // How long after its last change a file is read again on every lookup, rather than
  // known unchanged by its size, times and inode: wider than the coarsest file times in
  // use (two seconds) and any lag of the file system's clock behind the process's.
  std::chrono::nanoseconds settle_time = std::chrono::seconds(3);
};

class Config {
public:
  explicit Config(ConfigSetup setup);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The store of the process, built from the process environment on first use. Without a
  // home folder the process stops with "tovan requires a home dir: HomeDirError".
  static Config& global();
  // Puts a store in place of the one global() would build; only before its first use.
  static bool install_global(std::unique_ptr<Config> config);

  // Builds the store from the environment: the machine-wide file, the extra files named
  // by TOVAN_ADDITIONAL_CONFIG_FILES (split by the platform's PATH rules), then
  // config.yaml in the configuration folder; secrets.yaml beside it.
  static Result<std::unique_ptr<Config>> from_environment(
      const os::Environment& env, std::filesystem::path machine_wide_file = "/etc/tovan/config.yaml");
  // A store over one folder: folder/config.yaml and folder/secrets.yaml.
  static std::unique_ptr<Config> for_folder(const std::filesystem::path& folder,
                                            const os::Environment& env);

  [[nodiscard]] const std::vector<std::filesystem::path>& config_paths() const { return paths_; }
  // The writable file.
  [[nodiscard]] const std::filesystem::path& writable_path() const { return paths_.back(); }
  // The writable file's path as text; bytes that are not UTF-8 read as U+FFFD.
  [[nodiscard]] std::string path() const { return ::tovan::base::to_valid_utf8(writable_path().native()); }
  [[nodiscard]] const std::filesystem::path& secrets_path() const { return secrets_path_; }
  [[nodiscard]] const os::Environment& environment() const { return *env_; }
  [[nodiscard]] std::vector<PlatformExtensionInfo> platform_extension_defs() const;

  // ---- reading and merging ----

  // The merged view of every file, completed with the platform extensions. Missing files
  // are skipped silently, unreadable or unparsable ones with a warning.
  [[nodiscard]] ConfigResult<YamlMapping> load_values() const;
  // Brings the platform extensions' entries under "extensions" up to date; true when it
  // changed the mapping.
  bool sync_platform_extensions(YamlMapping& values) const;

  // ---- writing ----

  // The writable file alone, repaired, completed and migrated (saved at once when that
  // changed it). A file that does not parse is read as empty; its text is kept beside it
  // first (config.yaml.corrupt-<time>). The caller holds the write guard.
  [[nodiscard]] ConfigResult<YamlMapping> load_values_for_write() const;
  // Writes the mapping over the writable file through config.tmp and a rename, following
  // at most one symbolic link.
  [[nodiscard]] ConfigResult<> save_values_atomic(const YamlMapping& values) const;
  // Deletes the writable file.
  [[nodiscard]] ConfigResult<> clear() const;
  // One whole write cycle: the write guard, the cross-process cycle lock (config.yaml.lock
  // beside the writable file), load_values_for_write, `change`, save_values_atomic. A
  // failure of `change` ends the cycle without saving.
  [[nodiscard]] ConfigResult<> update_values(
      const std::function<ConfigResult<>(YamlMapping&)>& change) const;

  // ---- typed parameters ----

  // The environment variable named after the key in upper case, when set and valid UTF-8,
  // parsed by parse_env_value; else the merged files, the key matched exactly, with a
  // second try through parse_env_value for a text value that does not convert.
  template <class T>
  [[nodiscard]] ConfigResult<T> get_param(std::string_view key) const;

  template <class T>
  [[nodiscard]] ConfigResult<> set_param(std::string_view key, const T& value) const {
    return set_yaml_param(key, encode_value(value));
  }
  [[nodiscard]] ConfigResult<> set_param(std::string_view key, const char* value) const {
    return set_yaml_param(key, YamlValue(value));
  }
  [[nodiscard]] ConfigResult<> set_yaml_param(std::string_view key, YamlValue value) const;
  // One write for all pairs; an empty list touches nothing.
  [[nodiscard]] ConfigResult<> set_params(
      const std::vector<std::pair<std::string, Json>>& values) const;
  // Removes the key from the writable file (the file is rewritten also when it was absent).
  [[nodiscard]] ConfigResult<> delete_param(std::string_view key) const;

  // The value of the override variable of `key`, when set and valid UTF-8.
  [[nodiscard]] std::optional<std::string> env_override(std::string_view key) const;

  // ---- secrets ----

  template <class T>
  [[nodiscard]] ConfigResult<T> get_secret(std::string_view key) const;
  template <class T>
  [[nodiscard]] ConfigResult<> set_secret(std::string_view key, const T& value) const;
  [[nodiscard]] ConfigResult<> set_json_secret(std::string_view key, Json value) const;
  [[nodiscard]] ConfigResult<> delete_secret(std::string_view key) const;
  // One write for all keys; an empty list touches nothing.
  [[nodiscard]] ConfigResult<> delete_secrets(const std::vector<std::string>& keys) const;
  // A copy of every stored secret, through the cache.
  [[nodiscard]] ConfigResult<SecretMap> load_secrets() const;
  // The secrets update cycle: the write guard, then the secret store's locked
  // read-change-write; the cache is emptied after a successful write.
  [[nodiscard]] ConfigResult<> update_secrets(
      const std::function<ConfigResult<>(SecretMap&)>& change) const;
  void invalidate_secrets_cache() const;

  // ---- logging ----
  void log(LogLevel level, std::string target, std::string message,
           std::vector<std::pair<std::string, std::string>> fields = {}) const;

private:
  struct Found {
    YamlValue value;
    ValueSource source;
  };
  // The raw value of a parameter and where it came from.
  [[nodiscard]] ConfigResult<Found> lookup_param(std::string_view key) const;
  [[nodiscard]] std::optional<Json> env_json(std::string_view key) const;
  template <class T>
  static ConfigResult<T> decode_found(const Found& found);

  std::vector<std::filesystem::path> paths_;
  std::filesystem::path secrets_path_;
  const os::Environment* env_;
  std::unique_ptr<SecretStore> secrets_;
  PlatformExtensionSource platform_extensions_;
  LogSink log_;
  std::chrono::nanoseconds settle_time_;

  mutable std::mutex write_guard_;
  mutable std::mutex secrets_cache_mutex_;
  mutable std::optional<SecretMap> secrets_cache_;
  // The last parse of each file (by its place in paths_). A view built again still reads
  // every file; only an unchanged text skips the parse.
  struct ParsedFile {
    std::string text;
    YamlMapping values;
  };
  mutable std::mutex parsed_mutex_;
  mutable std::vector<std::optional<ParsedFile>> parsed_;
  [[nodiscard]] std::expected<YamlMapping, std::string> parse_file_text(std::size_t index, std::string text) const;

  // The last merged view, reused while every file's stamp and the platform extensions
  // are as they were when it was built, and no stamp was too recent to be trusted.
  struct MergedView;
  mutable std::mutex view_mutex_;
  mutable std::shared_ptr<const MergedView> view_;
  [[nodiscard]] std::shared_ptr<const MergedView> current_view() const;
  [[nodiscard]] std::shared_ptr<const MergedView> build_view() const;
  [[nodiscard]] bool same_platform_extensions(const MergedView& view) const;
  void replay_view_log(const MergedView& view) const;
  void invalidate_view() const;
};

template <class T>
ConfigResult<T> Config::decode_found(const Found& found) {
  auto decoded = decode_value<T>(found.value, found.source);
  if (decoded) return std::move(*decoded);
  if (found.source == ValueSource::Yaml) {
    if (const auto* text = found.value.untagged().as_string()) {
      auto again = decode_value<T>(from_json(base::parse_env_value(*text)), ValueSource::Json);
      if (again) return std::move(*again);
    }
  }
  return fail(ConfigError::deserialize(decoded.error()));
}

template <class T>
ConfigResult<T> Config::get_param(std::string_view key) const {
  auto found = lookup_param(key);
  if (!found) return fail(found.error());
  return decode_found<T>(*found);
}

template <class T>
ConfigResult<T> Config::get_secret(std::string_view key) const {
  if (auto env = env_json(key)) {
    auto d = decode_value<T>(from_json(*env), ValueSource::Json);
    if (!d) return fail(ConfigError::deserialize(d.error()));
    return std::move(*d);
  }
  auto secrets = load_secrets();
  if (!secrets) return fail(secrets.error());
  auto it = secrets->find(std::string(key));
  if (it == secrets->end()) return fail(ConfigError::not_found(std::string(key)));
  auto d = decode_value<T>(from_json(it->second), ValueSource::Json);
  if (!d) return fail(ConfigError::deserialize(d.error()));
  return std::move(*d);
}

template <class T>
ConfigResult<> Config::set_secret(std::string_view key, const T& value) const {
  auto json = to_json(encode_value(value));
  if (!json) return fail(ConfigError::deserialize(json.error()));
  return set_json_secret(key, std::move(*json));
}

}  // namespace tovan::config
