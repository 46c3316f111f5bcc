#pragma once
// Replacing a file in one step: the bytes go to a temporary file beside the target, are
// flushed to disk, and the temporary file is renamed over the target. A reader sees the old
// content or the new, never a part. On failure the temporary file is removed and the
// target is unchanged. The folder is synced after the rename; if only that sync fails, the
// error is reported although the new content is already in place.

#include <filesystem>
#include <string_view>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Writes `bytes` to `path` atomically with exactly the permissions `mode` (the umask does
// not apply). A symbolic link at `path` is followed once, so the link's target is
// replaced and the link kept; a link to a link fails. Missing parent folders are created.
[[nodiscard]] Result<> write_file_atomic(
    const std::filesystem::path& path, std::string_view bytes,
    std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                  std::filesystem::perms::owner_write |
                                  std::filesystem::perms::group_read |
                                  std::filesystem::perms::others_read);

// The mode a plain create gives a new file: 0666 less the process's file-mode mask, read
// without changing it (0600 when the mask cannot be read). For a replacement of a file
// that is not there yet, so the user's umask still decides who may read it.
[[nodiscard]] std::filesystem::perms new_file_mode();

// As write_file_atomic, for secrets: the file is readable and writable by its owner only
// (0600) from the moment it is created, and missing folders are made 0700. (Any mode
// without group or other bits makes its missing folders so.)
[[nodiscard]] Result<> write_private_file(const std::filesystem::path& path,
                                          std::string_view bytes);

// The path a write to `path` lands on: `path` itself when it is missing or not a link,
// else the link's target (a relative target is taken from the link's folder). A link to a
// link fails with "Too many symlink levels (or a cycle) while resolving <noun> path: "
// and `path`, e.g. noun "config".
[[nodiscard]] Result<std::filesystem::path> resolve_one_link(const std::filesystem::path& path,
                                                             std::string_view noun = "file");

}  // namespace tovan::os
