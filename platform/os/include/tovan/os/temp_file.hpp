#pragma once
// Uniquely named temporary files and folders, removed when released unless kept.

#include <filesystem>
#include <string_view>

#include "tovan/os/error.hpp"

namespace tovan::os {

// The folder for temporary files: $TMPDIR when it is an absolute path, else /tmp.
[[nodiscard]] std::filesystem::path temp_folder();

class TempFile {
public:
  // Creates an empty file, mode 0600, named prefix + random part + suffix in `folder`.
  [[nodiscard]] static Result<TempFile> create(const std::filesystem::path& folder,
                                               std::string_view prefix = "tovan-",
                                               std::string_view suffix = "");
  [[nodiscard]] static Result<TempFile> create() { return create(temp_folder()); }

  TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Detaches the file: it stays on disk. Returns its path.
  std::filesystem::path keep() { return std::exchange(path_, {}); }
  // Deletes the file now (idempotent).
  void remove();

private:
  explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

class TempFolder {
public:
  // Creates an empty folder, mode 0700, named prefix + random part in `parent`.
  [[nodiscard]] static Result<TempFolder> create(const std::filesystem::path& parent,
                                                 std::string_view prefix = "tovan-");
  [[nodiscard]] static Result<TempFolder> create() { return create(temp_folder()); }

  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&& o) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path keep() { return std::exchange(path_, {}); }
  // Deletes the folder and everything in it, without following links (idempotent).
  void remove();

private:
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace tovan::os
