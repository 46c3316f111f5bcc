#pragma once
// Where secrets are kept. The store reads all of them at once and rewrites them whole
// under a cross-process lock; the file kind below is the only one on Linux, and another
// kind (an OS credential store) can be added beside it.

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tovan/base/json.hpp"

#include "tovan/config/config_error.hpp"
#include "tovan/os/file_lock.hpp"

namespace tovan::config {

using SecretMap = std::map<std::string, Json>;

class SecretStore {
public:
  virtual ~SecretStore() = default;

  // Every stored secret; nothing stored is an empty map.
  [[nodiscard]] virtual ConfigResult<SecretMap> load() const = 0;
  // One read-change-write cycle under the store's cross-process lock: reads the stored
  // map (never a cache), applies `change`, writes the result. Nothing is written when
  // reading or `change` fails.
  [[nodiscard]] virtual ConfigResult<> update(
      const std::function<ConfigResult<>(SecretMap&)>& change) = 0;
};

// secrets.yaml: one YAML mapping, written owner-only through a temporary file and a
// rename, with the lock file secrets.yaml.lock beside it (created once, never removed).
class FileSecretStore final : public SecretStore {
public:
  explicit FileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] ConfigResult<SecretMap> load() const override { return read_values_file(path_); }
  [[nodiscard]] ConfigResult<> update(
      const std::function<ConfigResult<>(SecretMap&)>& change) override;

  // A missing file and a document that is not a mapping hold no secrets; an empty file,
  // several documents or bad YAML are a DeserializeError.
  [[nodiscard]] static ConfigResult<SecretMap> read_values_file(const std::filesystem::path& path);
  // The exclusive lock on the lock file, waiting until it is granted.
  [[nodiscard]] ConfigResult<os::FileLock> acquire_file_lock() const;
  // Writes the map; the caller holds the lock.
  [[nodiscard]] ConfigResult<> write_locked_values(const SecretMap& values) const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace tovan::config
