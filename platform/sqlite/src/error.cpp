/*
 * Classifies database errors by primary result code; a locked table counts as busy too.
 */
#include "tovan/sqlite/error.hpp"

#include <sqlite3.h>

namespace tovan::sqlite {

bool Error::is_busy() const { return kind == ErrorKind::database && (code == SQLITE_BUSY || code == SQLITE_LOCKED); }
bool Error::is_constraint() const { return kind == ErrorKind::database && code == SQLITE_CONSTRAINT; }

}  // namespace tovan::sqlite
