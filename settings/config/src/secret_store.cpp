/*
 * Keeps secrets in a YAML file and changes them under a lock held on a separate file beside it. An
 * update takes the lock, reads the file, runs the caller's change on the map in memory and writes
 * the whole map back. A failure in any step before the write returns early.
 */
#include "tovan/config/secret_store.hpp"

#include "file_io.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/private_paths.hpp"

namespace tovan::config {

ConfigResult<SecretMap> FileSecretStore::read_values_file(const std::filesystem::path& path) {
  // A store that does not exist yet reads as empty, so the first update can create it.
  if (!detail::has_metadata(path)) return SecretMap{};
  auto text = detail::read_text_file(path);
  if (!text) return fail(text.error());
  // The decoder's text names the place; the file it is in comes after it.
  auto doc = parse_yaml(*text);
  if (!doc) return fail(ConfigError::deserialize_file(doc.error(), path));
  auto json = to_json(*doc);
  if (!json) return fail(ConfigError::deserialize_file(json.error(), path));
  SecretMap out;
  if (json->is_object()) {
    for (auto& [k, v] : json->items()) out.insert_or_assign(k, v);
  }
  return out;
}

ConfigResult<os::FileLock> FileSecretStore::acquire_file_lock() const {
  // The lock name comes from the link's target, so a store opened through a link and one opened
  // directly use the same lock file.
  auto target = os::resolve_one_link(path_, "private file");
  if (!target) return fail(detail::file_error(target.error()));
  std::filesystem::path lock_path = target->string() + ".lock";
  // A bare file name has no parent path, and then there is no folder to create.
  if (auto folder = lock_path.parent_path(); !folder.empty()) {
    // The folder of the secrets is its owner's alone.
    if (auto made = os::create_private_folders(folder); !made) {
      const auto& e = made.error();
      return fail(ConfigError::directory(e.code ? detail::io_error_text(e.code) : e.reason()));
    }
  }
  auto lock = os::FileLock::acquire(lock_path);
  if (!lock) {
    const auto& e = lock.error();
    // The error kind depends on how this message begins, so rewording it in the OS layer changes
    // what callers get.
    if (e.what.starts_with("Failed to open")) return fail(detail::file_error(e));
    return fail(ConfigError::lock(e.code ? detail::io_error_text(e.code) : e.display()));
  }
  return std::move(*lock);
}

// The caller must already hold the file lock; nothing here takes or checks it.
ConfigResult<> FileSecretStore::write_locked_values(const SecretMap& values) const {
  YamlMapping m;
  for (const auto& [k, v] : values) m.set(k, from_json(v));
  auto text = emit_yaml(YamlValue(std::move(m)));
  if (!text) return fail(ConfigError::deserialize(text.error()));
  if (auto w = os::write_private_file(path_, *text); !w) return fail(detail::file_error(w.error()));
  return {};
}

ConfigResult<> FileSecretStore::update(const std::function<ConfigResult<>(SecretMap&)>& change) {
  // Stays in scope to the end of the function, so the read, the change and the write all happen
  // under it.
  auto lock = acquire_file_lock();
  if (!lock) return fail(lock.error());
  auto values = read_values_file(path_);
  if (!values) return fail(values.error());
  if (auto c = change(*values); !c) return c;
  return write_locked_values(*values);
}

}  // namespace tovan::config
