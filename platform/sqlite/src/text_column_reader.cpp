#include "tovan/sqlite/text_column_reader.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <climits>
#include <utility>

#include "tovan/base/text.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::sqlite {

TextColumnReader::TextColumnReader(Connection& conn, std::string table, std::string column)
    : db_(conn.handle()), table_(std::move(table)), column_(std::move(column)) {}

TextColumnReader::~TextColumnReader() { close(); }

void TextColumnReader::close() {
  if (blob_ != nullptr) sqlite3_blob_close(std::exchange(blob_, nullptr));
}

Result<void> TextColumnReader::move_to(std::int64_t row_id) {
  // Opening compiles a statement; moving an open handle to another row is a look-up only.
  const int rc = blob_ == nullptr
                     ? sqlite3_blob_open(db_, "main", table_.c_str(), column_.c_str(), row_id, 0, &blob_)
                     : sqlite3_blob_reopen(blob_, row_id);
  if (rc == SQLITE_OK) return {};
  Error error = last_error(db_, rc);
  // A handle that failed to move is of no further use.
  close();
  return std::unexpected(std::move(error));
}

Result<void> TextColumnReader::read(std::int64_t row_id, std::string& out) {
  TOVAN_TRY_VOID(move_to(row_id));
  const int size = sqlite3_blob_bytes(blob_);
  int rc = SQLITE_OK;
  // The bytes are read over the buffer's new room as it is, never filled first; the
  // operation is told the room it may use, which can be more than the size.
  out.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* data, std::size_t) {
    rc = size == 0 ? SQLITE_OK : sqlite3_blob_read(blob_, data, size, 0);
    return rc == SQLITE_OK ? static_cast<std::size_t>(size) : 0;
  });
  if (rc != SQLITE_OK) {
    Error error = last_error(db_, rc);
    close();
    return std::unexpected(std::move(error));
  }
  if (!base::is_valid_utf8(out)) {
    return fail(ErrorKind::column_decode, fmt::format("error decoding column \"{}\": invalid UTF-8", column_));
  }
  return {};
}

}  // namespace tovan::sqlite
