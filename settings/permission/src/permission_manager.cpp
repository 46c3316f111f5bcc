/*
 * Keeps lists of tool names per category, in memory and in permission.yaml. Creation loads an
 * existing file or prepares the folder, and lookups then answer from the in-memory table under a
 * shared lock. Changes go through read_modify_write, which takes the mutex and then a file lock,
 * rereads the file, applies the caller's edit, writes the result and replaces the table last. An
 * error before that last step leaves the table as it was.
 */
#include "tovan/permission/permission_manager.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "tovan/base/try.hpp"
#include "tovan/config/extension_entry.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/file_lock.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/permission/log_target.hpp"

namespace tovan::permission {

namespace fs = std::filesystem;

namespace {

std::unexpected<PermissionError> fail(PermissionError::Kind kind, std::string message, std::string cause = {}) {
  return std::unexpected(PermissionError{kind, std::move(message), std::move(cause)});
}

PermissionResult<PermissionTable> read_table(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail(PermissionError::Kind::Read, "Failed to read permission.yaml", std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets failbit on text, not badbit on in, so it passes this check and is left for
  // the parser to judge.
  if (in.bad()) {
    return fail(PermissionError::Kind::Read, "Failed to read permission.yaml", std::strerror(errno));
  }
  auto table = parse_permission_file(text.str());
  if (!table) {
    TOVAN_LOG_ERROR(kManagerLogTarget, "Failed to parse " + path.string() + ": " + table.error() +
                                 ". Refusing to start with corrupted permission config.");
    return fail(PermissionError::Kind::Corrupt,
                "Corrupted permission config at " + path.string() + ". Fix or remove the file to continue.",
                table.error());
  }
  return std::move(*table);
}

// A dangling link counts as absent, and the error_code overload reports a failed lookup as false
// instead of throwing.
bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// One level of symbolic link is followed, so that a write replaces the link's target and
// keeps the link.
PermissionResult<fs::path> resolve_path(const fs::path& config_path) {
  struct stat st{};
  if (::lstat(config_path.c_str(), &st) != 0) {
    // A missing file is no error: the first write creates it at this path.
    if (errno == ENOENT) return config_path;
    return fail(PermissionError::Kind::Inspect, "Failed to inspect permission.yaml: " + std::string(std::strerror(errno)));
  }
  if (!S_ISLNK(st.st_mode)) return config_path;
  std::error_code ec;
  fs::path target = fs::read_symlink(config_path, ec);
  if (ec) return fail(PermissionError::Kind::ResolveLink, "Failed to resolve permission.yaml symlink", ec.message());
  if (target.is_absolute()) return target;
  if (!config_path.has_parent_path()) {
    return fail(PermissionError::Kind::NoParent, "permission.yaml must have a parent directory");
  }
  // A relative target starts at the link's own folder, not the working directory:
  // conf/permission.yaml pointing to shared/perm.yml gives conf/shared/perm.yml.
  return config_path.parent_path() / target;
}

// Erases repeated entries too, so a single append afterwards leaves the name in exactly one list.
void remove_everywhere(PermissionConfig& c, std::string_view name) {
  for (auto* list : {&c.always_allow, &c.ask_before, &c.never_allow}) {
    std::erase(*list, name);
  }
}

// The reference points into c and lives no longer than c does. A value outside the enumeration
// ends up in ask_before as well.
std::vector<std::string>& list_of(PermissionConfig& c, PermissionLevel level) {
  switch (level) {
    case PermissionLevel::AlwaysAllow: return c.always_allow;
    case PermissionLevel::NeverAllow: return c.never_allow;
    case PermissionLevel::AskBefore: break;
  }
  return c.ask_before;
}

}  // namespace

PermissionResult<std::shared_ptr<PermissionManager>> PermissionManager::create(const fs::path& config_dir) {
  fs::path config_path = config_dir / "permission.yaml";
  PermissionTable table;
  // With no file the table starts empty and nothing is written here; the file first appears with a
  // successful update.
  if (exists_following_links(config_path)) {
    TOVAN_TRY(auto loaded, read_table(config_path));
    table = std::move(loaded);
  } else {
    // The settings folder is its owner's alone.
    if (auto made = os::create_private_folders(config_dir); !made) {
      return fail(PermissionError::Kind::CreateFolder, "Failed to create config directory", made.error().reason());
    }
  }
  return std::shared_ptr<PermissionManager>(new PermissionManager(std::move(config_path), std::move(table)));
}

PermissionResult<std::shared_ptr<PermissionManager>> PermissionManager::instance() {
  static std::mutex mutex;
  static std::shared_ptr<PermissionManager> shared;
  // Held through creation, so threads racing on the first call share one store. A failure is not
  // kept: shared stays null and the next call tries again.
  std::lock_guard lock(mutex);
  if (shared) return shared;
  auto dir = config::paths::Paths::dir(config::paths::DirType::Config);
  if (!dir) return fail(PermissionError::Kind::CreateFolder, "Failed to create config directory", dir.error().display());
  TOVAN_TRY(auto created, create(*dir));
  shared = created;
  return shared;
}

std::optional<PermissionLevel> PermissionManager::get_permission(std::string_view category,
                                                                 std::string_view tool_name) const {
  std::shared_lock lock(mutex_);
  auto it = table_.find(category);
  if (it == table_.end()) return std::nullopt;
  auto has = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), tool_name) != list.end();
  };
  // The order decides for a name that stands in several lists, as a hand-edited file may have:
  // never_allow beats always_allow, which beats ask_before.
  if (has(it->second.never_allow)) return PermissionLevel::NeverAllow;
  if (has(it->second.always_allow)) return PermissionLevel::AlwaysAllow;
  if (has(it->second.ask_before)) return PermissionLevel::AskBefore;
  return std::nullopt;
}

PermissionTable PermissionManager::table() const {
  std::shared_lock lock(mutex_);
  return table_;
}

PermissionResult<> PermissionManager::read_modify_write(const std::function<void(PermissionTable&)>& change) {
  std::unique_lock lock(mutex_);
  // Resolved before locking, so the lock file lies beside the real file and stores that reach it
  // through different links use the same lock.
  TOVAN_TRY(auto resolved, resolve_path(config_path_));

  fs::path lock_path = resolved;
  // Only the last extension is replaced: permission.yaml gives permission.yaml.lock, and a link
  // target perm.yml gives perm.yaml.lock.
  lock_path.replace_extension("yaml.lock");
  auto file_lock = os::FileLock::acquire(lock_path);
  if (!file_lock) {
    // The two failures are told apart by the start of the error text alone, so this test depends
    // on the wording FileLock uses.
    const bool opening = file_lock.error().what.starts_with("Failed to open");
    return fail(opening ? PermissionError::Kind::OpenLock : PermissionError::Kind::Lock,
                opening ? "Failed to open permission.yaml lock file" : "Failed to lock permission.yaml",
                file_lock.error().reason());
  }

  // What other processes wrote since this store last looked is kept: the change applies
  // to the file as it is now.
  PermissionTable fresh;
  if (exists_following_links(resolved)) {
    TOVAN_TRY(auto loaded, read_table(resolved));
    fresh = std::move(loaded);
  }
  // The edit goes to the fresh copy, never to table_, so a later serialize or write failure has
  // nothing to undo.
  change(fresh);

  auto text = serialize_permission_file(fresh);
  if (!text) return fail(PermissionError::Kind::Serialize, "Failed to serialize permission config", text.error());
  if (!resolved.has_parent_path()) {
    return fail(PermissionError::Kind::NoParent, "permission.yaml must have a parent directory");
  }
  if (auto written = os::write_private_file(resolved, *text); !written) {
    return fail(PermissionError::Kind::Write, "Failed to write to permission.yaml", written.error().display());
  }
  table_ = std::move(fresh);
  return {};
}

PermissionResult<> PermissionManager::update_permission(std::string_view category, std::string_view tool_name,
                                                        PermissionLevel level) {
  return read_modify_write([&](PermissionTable& t) {
    // Indexing creates the category with empty lists when the file does not have it yet.
    auto& config = t[std::string(category)];
    remove_everywhere(config, tool_name);
    list_of(config, level).emplace_back(tool_name);
  });
}

PermissionResult<> PermissionManager::bulk_update_smart_approve_permissions(std::span<const std::string> tool_names) {
  return read_modify_write([&](PermissionTable& t) {
    // Reached for an empty span too, so such a call still adds the category and rewrites the file.
    auto& config = t[std::string(kSmartApproveCategory)];
    for (const auto& name : tool_names) {
      // Removing before each append keeps repeated input single, at its last position: t2, t1, t2
      // ends as t1, t2.
      remove_everywhere(config, name);
      config.ask_before.push_back(name);
    }
  });
}

PermissionResult<> PermissionManager::remove_extension(std::string_view extension_name) {
  // The two underscores end the extension part of a tool name, so removing myext takes myext__run
  // but leaves myext2__run.
  const std::string prefix = config::normalize_extension_name(extension_name) + "__";
  return read_modify_write([&](PermissionTable& t) {
    for (auto& [name, config] : t) {
      for (auto* list : {&config.always_allow, &config.ask_before, &config.never_allow}) {
        std::erase_if(*list, [&](const std::string& tool) { return tool.starts_with(prefix); });
      }
    }
  });
}

}  // namespace tovan::permission
