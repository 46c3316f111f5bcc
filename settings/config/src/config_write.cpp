// The write cycle of the configuration store: reading the writable file for a change,
// the provider-key migration, and the atomic save.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "file_io.hpp"
#include "provider_migration.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/log_target.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/file_lock.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::config {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Reads errno, so call it straight after the failed system call, before anything else can
// overwrite it.
ConfigError file_error_now() {
  auto code = last_error();
  return ConfigError::file(detail::io_error_text(code), code);
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A free name beside `path` for the text of a file that did not parse.
fs::path corrupt_copy_path(const fs::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  fs::path candidate = path.string() + ".corrupt-" + stamp;
  // has_metadata follows links and reports a dangling one as absent, so is_symlink checks for
  // that. Copies made within the same second get a number: config.yaml.corrupt-STAMP, then
  // config.yaml.corrupt-STAMP-1.
  for (int n = 1; detail::has_metadata(candidate) || fs::is_symlink(candidate); ++n) {
    candidate = path.string() + ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  return candidate;
}

// Missing folders are made owner-only (0700); existing ones keep their mode.
ConfigResult<> make_config_folder(const fs::path& folder) {
  auto made = os::create_private_folders(folder);
  if (!made) {
    const auto& e = made.error();
    return fail(ConfigError::directory(e.code ? detail::io_error_text(e.code) : e.reason()));
  }
  return {};
}

ConfigResult<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(file_error_now());
    }
    // write may take fewer bytes than asked: after 4096 of 10000, the loop goes on with the
    // remaining 5904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Gives update_values its starting mapping. A missing file yields an empty one at once, without
// the completion steps below. A file that cannot be read is an error, while one that does not
// parse is set aside and treated as empty.
ConfigResult<YamlMapping> Config::load_values_for_write() const {
  const fs::path& path = writable_path();
  if (!detail::has_metadata(path)) return YamlMapping{};
  auto text = detail::read_text_file(path);
  if (!text) return fail(text.error());

  YamlMapping values;
  if (auto parsed = parse_yaml_mapping(*text)) {
    values = std::move(*parsed);
  } else {
    log(LogLevel::Warn, std::string(kLogTarget),
        "Config file " + path.string() + " is corrupt: " +
            ConfigError::deserialize(parsed.error()).message() + ". Starting fresh.");
    // The cycle replaces the file; keep what the user wrote so that no setting is lost.
    if (!blank(*text)) {
      fs::path copy = corrupt_copy_path(path);
      // The next save replaces the original, so failing to write this copy ends the cycle with the
      // file untouched.
      if (auto w = os::write_private_file(copy, *text); !w) return fail(detail::file_error(w.error()));
      log(LogLevel::Warn, std::string(kLogTarget),
          "Kept the unreadable config file " + path.string() + " as " + copy.string(),
          {{"path", path.string()}, {"copy", copy.string()}});
    }
  }

  // Both steps edit the mapping in place and both must run. Calling them inside the || would skip
  // the second whenever the first returned true.
  bool completed = sync_platform_extensions(values);
  bool migrated = detail::migrate_provider_keys(values);
  if (completed || migrated) {
    if (auto saved = save_values_atomic(values); !saved) {
      // Not fatal: the returned mapping already holds the changes, and update_values saves it
      // again after its own change.
      log(LogLevel::Warn, std::string(kLogTarget), "Failed to save migrated config: " + saved.error().message());
    }
  }
  return values;
}

ConfigResult<> Config::save_values_atomic(const YamlMapping& values) const {
  // rename replaces a link instead of following it, so the folder, the temporary file and the
  // rename all use the resolved target.
  auto resolved = os::resolve_one_link(writable_path(), "config");
  if (!resolved) return fail(detail::file_error(resolved.error()));
  const fs::path& target = *resolved;

  auto text = emit_yaml(YamlValue(values));
  if (!text) return fail(ConfigError::deserialize(text.error()));

  if (fs::path folder = target.parent_path(); !folder.empty()) {
    if (auto made = make_config_folder(folder); !made) return made;
  }

  // Settings name servers, commands and accounts: the owner's alone.
  fs::path tmp = target;
  // Stays in the target's folder because rename cannot cross file systems; config.yaml is first
  // written as config.tmp.
  tmp.replace_extension("tmp");
  os::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
  // The mode given to open counts only for a newly created file, so a leftover temporary file gets
  // its mode here, before any text is written. Without a descriptor fchmod is skipped and errno
  // still belongs to open.
  if (fd && ::fchmod(fd.get(), 0600) != 0) return fail(file_error_now());
  if (!fd) return fail(file_error_now());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(ConfigError::lock(detail::io_error_text(last_error())));
  }
  if (auto w = write_all(fd.get(), *text); !w) return w;
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return fail(file_error_now());
  // release keeps the destructor from closing the descriptor again; an error reported only at
  // close still stops the rename.
  if (::close(fd.release()) != 0) return fail(file_error_now());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(file_error_now());
  invalidate_view();
  return {};
}

ConfigResult<> Config::clear() const {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so clearing twice succeeds.
  fs::remove(writable_path(), ec);
  invalidate_view();
  if (ec) return fail(ConfigError::file(detail::io_error_text(ec), ec));
  return {};
}

ConfigResult<> Config::update_values(
    const std::function<ConfigResult<>(YamlMapping&)>& change) const {
  // Covers threads sharing this object; the file lock below covers other processes.
  std::lock_guard guard(write_guard_);

  // Serialises whole cycles of different processes, so that two writers never start from
  // the same old file and one of their changes is lost.
  fs::path lock_path = writable_path().string() + ".lock";
  if (fs::path folder = lock_path.parent_path(); !folder.empty()) {
    if (auto made = make_config_folder(folder); !made) return made;
  }
  // The lock has its own file because a save puts a new file under the config name, and a lock on
  // the old one would no longer keep others out.
  auto lock = os::FileLock::acquire(lock_path);
  if (!lock) {
    const auto& e = lock.error();
    if (e.what.starts_with("Failed to open")) return fail(detail::file_error(e));
    return fail(ConfigError::lock(e.code ? detail::io_error_text(e.code) : e.display()));
  }

  auto values = load_values_for_write();
  if (!values) return fail(values.error());
  // A failed change returns before the final save, but a migration already saved by
  // load_values_for_write stays on disk.
  if (auto changed = change(*values); !changed) return changed;
  return save_values_atomic(*values);
}

}  // namespace tovan::config
