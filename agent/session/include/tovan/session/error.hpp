#pragma once
// The session store's error. Database, JSON and file-system failures pass up with
// their own texts unchanged; the store's own failures are plain messages such as
// "Session not found".

#include <expected>
#include <string>

#include "tovan/base/error.hpp"
#include "tovan/sqlite/error.hpp"

namespace tovan::session {

enum class ErrorKind {
  database,  // SQLite or the database layer (text as SQLite wrote it)
  json,      // a JSON decoder or encoder
  io,        // the file system
  message,   // the store's own failures ("Session not found", ...)
  template_engine,
  provider,
  config,
};

struct Error {
  ErrorKind kind = ErrorKind::message;
  std::string message;
  int sqlite_code = 0;  // the primary SQLite result code of database errors

  [[nodiscard]] bool is_busy() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message), 0});
}
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return fail(ErrorKind::message, std::move(message));
}

[[nodiscard]] Error from_sqlite(const sqlite::Error& e);
[[nodiscard]] inline tovan::Error to_error(const Error& e) { return tovan::Error(e.message); }

}  // namespace tovan::session
