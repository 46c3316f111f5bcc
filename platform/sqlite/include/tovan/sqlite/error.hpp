#pragma once
// The error of the SQLite layer. Database failures carry SQLite's own result codes and
// message text, followed by ": " and the database file's path when the failure is the
// file's (damaged, not a database, I/O, cannot be opened or written, full); the layer's
// own failures (column checks, the pool) say what went wrong in the same short style.

#include <expected>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::sqlite {

enum class ErrorKind {
  database,          // SQLite reported a failure; `code` holds its result code
  column_not_found,  // a row has no column of the requested name
  column_decode,     // a column value has the wrong storage class or is out of range
  no_row,            // a statement that must return a row returned none
  pool_timed_out,    // no connection became free within the acquire time-out
};

struct Error {
  ErrorKind kind = ErrorKind::database;
  int code = 0;           // primary result code, e.g. SQLITE_BUSY (database errors only)
  int extended_code = 0;  // extended result code
  std::string message;    // SQLite's text (with the file for file failures), or the layer's own

  [[nodiscard]] bool is_busy() const;
  [[nodiscard]] bool is_constraint() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, 0, 0, std::move(message)});
}

// The chain form: the message alone, as SQLite wrote it.
[[nodiscard]] inline tovan::Error to_error(const Error& e) { return tovan::Error(e.message); }

}  // namespace tovan::sqlite
