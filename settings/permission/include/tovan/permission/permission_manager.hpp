#pragma once
// The per-tool permission store behind permission.yaml in the configuration folder.
// Lookups answer from memory; every change is one read-modify-write of the whole file
// under this store's lock and an exclusive lock on permission.yaml.lock, so stores in
// other processes (or several in this one) never lose each other's changes. The new
// text goes to a temporary file that then replaces the old one in one rename.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "tovan/permission/permission_error.hpp"
#include "tovan/permission/permission_file.hpp"
#include "tovan/permission/permission_level.hpp"

namespace tovan::permission {

inline constexpr std::string_view kUserCategory = "user";
inline constexpr std::string_view kSmartApproveCategory = "smart_approve";

class PermissionManager {
public:
  // Loads config_dir/permission.yaml when it exists (a corrupt file is an error, logged,
  // and left as it is); otherwise creates config_dir and starts empty without writing.
  [[nodiscard]] static PermissionResult<std::shared_ptr<PermissionManager>> create(
      const std::filesystem::path& config_dir);
  // The process-wide store for the configuration folder, created on first success.
  [[nodiscard]] static PermissionResult<std::shared_ptr<PermissionManager>> instance();

  PermissionManager(const PermissionManager&) = delete;
  PermissionManager& operator=(const PermissionManager&) = delete;

  [[nodiscard]] const std::filesystem::path& config_path() const { return config_path_; }

  // The tool's level in the category; never_allow wins over always_allow, which wins
  // over ask_before, when a hand-edited file lists a name twice.
  [[nodiscard]] std::optional<PermissionLevel> get_permission(std::string_view category,
                                                              std::string_view tool_name) const;
  // A copy of the table as last loaded or written.
  [[nodiscard]] PermissionTable table() const;

  // Moves the tool to the end of the level's list in the category (created if absent).
  [[nodiscard]] PermissionResult<> update_permission(std::string_view category, std::string_view tool_name,
                                                     PermissionLevel level);
  // Each name, in order, to the end of ask_before in "smart_approve". An empty list still
  // rewrites the file.
  [[nodiscard]] PermissionResult<> bulk_update_smart_approve_permissions(std::span<const std::string> tool_names);
  // Drops every tool of the extension (names beginning with its key and "__") from every
  // list of every category.
  [[nodiscard]] PermissionResult<> remove_extension(std::string_view extension_name);

private:
  PermissionManager(std::filesystem::path config_path, PermissionTable table)
      : config_path_(std::move(config_path)), table_(std::move(table)) {}

  PermissionResult<> read_modify_write(const std::function<void(PermissionTable&)>& change);

  std::filesystem::path config_path_;
  mutable std::shared_mutex mutex_;
  PermissionTable table_;
};

}  // namespace tovan::permission
