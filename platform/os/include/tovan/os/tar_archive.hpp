#pragma once
// Reading a tar stream (POSIX ustar with pax and GNU long names) and unpacking it below
// one folder. Only folders and regular files are written: links, devices and any entry
// whose path would leave the folder are passed over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/os/error.hpp"

namespace tovan::os {

struct TarEntry {
  enum class Kind { file, folder, other };
  Kind kind = Kind::other;
  std::string path;  // as the archive names it
  std::string data;  // files only
};

// The entries in stream order; an error for a damaged stream (bad checksum, a size
// that is not a number, data cut short).
[[nodiscard]] Result<std::vector<TarEntry>> read_tar(std::string_view bytes);

// The entry path as a relative path inside the folder, or nothing when it is absolute,
// climbs out with "..", or is empty.
[[nodiscard]] std::optional<std::filesystem::path> tar_entry_path(std::string_view path);

// Unpacks below `folder` (created as needed); existing files are overwritten.
[[nodiscard]] Result<> unpack_tar(std::string_view bytes, const std::filesystem::path& folder);

}  // namespace tovan::os
