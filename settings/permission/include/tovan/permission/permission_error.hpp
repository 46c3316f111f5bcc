#pragma once
// The error of the permission store: which step failed, its fixed text, and the cause
// below it.

#include <expected>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::permission {

struct PermissionError {
  enum class Kind {
    CreateFolder,  // "Failed to create config directory"
    Read,          // "Failed to read permission.yaml"
    Corrupt,       // "Corrupted permission config at <path>. Fix or remove the file to continue."
    Inspect,       // "Failed to inspect permission.yaml: <error>"
    ResolveLink,   // "Failed to resolve permission.yaml symlink"
    NoParent,      // "permission.yaml must have a parent directory"
    OpenLock,      // "Failed to open permission.yaml lock file"
    Lock,          // "Failed to lock permission.yaml"
    Serialize,     // "Failed to serialize permission config"
    Write,         // "Failed to write to permission.yaml"
  };

  Kind kind;
  // The step's text, as the user sees it.
  std::string message;
  // What went wrong underneath (the system's or the parser's text); may be empty.
  std::string cause;

  friend bool operator==(const PermissionError&, const PermissionError&) = default;
};

template <class T = void>
using PermissionResult = std::expected<T, PermissionError>;

// The message on top, the cause below it.
[[nodiscard]] tovan::Error to_error(const PermissionError& e);

}  // namespace tovan::permission
