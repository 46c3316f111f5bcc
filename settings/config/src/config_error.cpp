/*
 * Builds one readable sentence from an error's kind and its detail, and wraps that sentence as the
 * general error type for callers outside the configuration code.
 */
#include "tovan/config/config_error.hpp"

namespace tovan::config {

std::string ConfigError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return "Configuration value not found: " + detail_;
    case Kind::DeserializeError:
      return "Failed to deserialize value: " + detail_;
    case Kind::FileError:
      return "Failed to read config file: " + detail_;
    case Kind::DirectoryError:
      return "Failed to create config directory: " + detail_;
    case Kind::LockError:
      return "Failed to lock config file: " + detail_;
  }
  // Reached only by a value outside the listed kinds; the bare detail is still returned.
  return detail_;
}

tovan::Error to_error(const ConfigError& e) { return tovan::Error(e.message()); }

}  // namespace tovan::config
