#pragma once
// The error of every operation of the configuration store. Each kind has a fixed leading
// text followed by its payload; the kinds are what callers branch on.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "tovan/base/error.hpp"

namespace tovan::config {

class ConfigError {
public:
  enum class Kind {
    NotFound,
    DeserializeError,
    FileError,
    DirectoryError,
    LockError,
  };

  // The key as the caller spelled it.
  static ConfigError not_found(std::string key) { return {Kind::NotFound, std::move(key)}; }
  // The text of a YAML or JSON decoding or encoding error.
  static ConfigError deserialize(std::string text) {
    return {Kind::DeserializeError, std::move(text)};
  }
  // A YAML or JSON file that does not read: the decoder's message, which names the line
  // and column, then the file it is in. Every reader of such a file reports it so.
  static ConfigError deserialize_file(std::string text, const std::filesystem::path& file) {
    return deserialize(std::move(text) + " in " + file.string());
  }
  // An input/output error, reading or writing.
  static ConfigError file(std::string text, std::error_code code = {}) {
    ConfigError e{Kind::FileError, std::move(text)};
    e.code_ = code;
    return e;
  }
  static ConfigError directory(std::string text) { return {Kind::DirectoryError, std::move(text)}; }
  static ConfigError lock(std::string text) { return {Kind::LockError, std::move(text)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The payload alone (the key, the decoder's message, the I/O error's text).
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // The system's error code of a FileError, when there was one.
  [[nodiscard]] std::error_code code() const { return code_; }
  // The full text, e.g. "Configuration value not found: TOVAN_MODEL".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const ConfigError&, const ConfigError&) = default;

private:
  ConfigError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::error_code code_;
};

template <class T = void>
using ConfigResult = std::expected<T, ConfigError>;

inline std::unexpected<ConfigError> fail(ConfigError e) { return std::unexpected(std::move(e)); }

[[nodiscard]] tovan::Error to_error(const ConfigError& e);

}  // namespace tovan::config
