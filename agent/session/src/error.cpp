/*
 * Turns SQLite errors into session errors and recognises the ones caused by a held lock.
 */
#include "tovan/session/error.hpp"

#include <sqlite3.h>

namespace tovan::session {

bool Error::is_busy() const {
  return kind == ErrorKind::database && (sqlite_code == SQLITE_BUSY || sqlite_code == SQLITE_LOCKED);
}

Error from_sqlite(const sqlite::Error& e) { return Error{ErrorKind::database, e.message, e.code}; }

}  // namespace tovan::session
