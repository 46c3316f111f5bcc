#pragma once
// One text column of a table, read a row at a time by row id through SQLite's incremental
// reading: the bytes go from the database pages straight into the caller's buffer. A row
// stepped by a statement is first copied whole into SQLite's own buffer, which doubles a
// long text (a stored prompt may be tens of megabytes) for as long as it is read.
//
// The reader keeps one handle open, moved from row to row, and so holds the connection's
// read open: it must go before the connection is given back or written through.

#include <cstdint>
#include <string>

#include "tovan/sqlite/error.hpp"

struct sqlite3;
struct sqlite3_blob;

namespace tovan::sqlite {

class Connection;

class TextColumnReader {
public:
  // The names are the program's own constants, never outside input.
  TextColumnReader(Connection& conn, std::string table, std::string column);
  TextColumnReader(const TextColumnReader&) = delete;
  TextColumnReader& operator=(const TextColumnReader&) = delete;
  ~TextColumnReader();

  // Replaces `out` with the value's bytes in row `row_id`, as a TEXT value read by a
  // statement gives them (embedded NUL bytes too); fails on invalid UTF-8 as such a read
  // does. The value must be TEXT (or a BLOB, whose bytes are given alike): a caller that
  // must refuse other kinds checks `typeof` in its own statement.
  Result<void> read(std::int64_t row_id, std::string& out);

private:
  Result<void> move_to(std::int64_t row_id);
  void close();

  sqlite3* db_;
  std::string table_;
  std::string column_;
  sqlite3_blob* blob_ = nullptr;
};

}  // namespace tovan::sqlite
