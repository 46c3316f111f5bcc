#pragma once
// Folders and files that only their owner may read, for what holds whole conversations
// (the session database, the logs). What exists already keeps the mode its owner gave it.

#include <filesystem>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Creates `folder` and each missing folder above it with mode 0700.
[[nodiscard]] Result<> create_private_folders(const std::filesystem::path& folder);

// Creates `file` empty with mode 0600 when nothing is there; an existing file, or one
// created by someone else at the same moment, is left as it is.
[[nodiscard]] Result<> create_private_file(const std::filesystem::path& file);

}  // namespace tovan::os
