/*
 * Binds values to a prepared SQLite statement, steps it and decodes the columns of the current
 * row. Decoding is strict: a value's stored type must match the requested one, where SQLite itself
 * would convert silently. Row::get is the entry for typed reads and passes down to the read
 * helpers, while SQLite failures are turned into errors through the connection's last error.
 * Parameters are bound before the first step, and a statement is reset before it is bound again.
 */
#include "tovan/sqlite/statement.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::sqlite {

namespace {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

}  // namespace

std::string_view to_string(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "INTEGER";
    case ColumnType::real: return "REAL";
    case ColumnType::text: return "TEXT";
    case ColumnType::blob: return "BLOB";
    case ColumnType::null: return "NULL";
  }
  return "NULL";
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Row::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// The cast relies on the enumerators having the same values as SQLite's own type codes.
ColumnType Row::type(int index) const { return static_cast<ColumnType>(sqlite3_column_type(stmt_, index)); }

// Compares names exactly, case included; when two columns share a name, the leftmost is found.
std::optional<int> Row::find(std::string_view name) const {
  const int n = column_count();
  for (int i = 0; i < n; ++i) {
    if (column_name(i) == name) {
      return i;
    }
  }
  return std::nullopt;
}

Result<int> Row::index_of(std::string_view name) const {
  if (auto i = find(name)) {
    return *i;
  }
  return fail(ErrorKind::column_not_found, fmt::format("no column found for name: {}", name));
}

Error Row::type_error(int index, std::string_view wanted) const {
  return Error{ErrorKind::column_decode, 0, 0,
               fmt::format("error decoding column \"{}\": expected {}, found {}", column_name(index), wanted,
                           to_string(type(index)))};
}

// Without the type check SQLite would convert: the text '12' would read as 12 and NULL as 0. Here
// both are errors.
Result<std::int64_t> Row::read_int64(int index) const {
  if (type(index) != ColumnType::integer) {
    return std::unexpected(type_error(index, "INTEGER"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

// An INTEGER value is refused too, so a 3 stored as an integer does not read as 3.0.
Result<double> Row::read_double(int index) const {
  if (type(index) != ColumnType::real) {
    return std::unexpected(type_error(index, "REAL"));
  }
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Row::read_text(int index) const {
  TOVAN_TRY(auto text, get<std::string_view>(index));
  return std::string(text);
}

// Checks the index first, since SQLite leaves a read outside the columns undefined. An optional
// turns NULL into an empty value and otherwise calls get again for its inner type; for a plain
// type NULL is a decode error.
template <class T>
Result<T> Row::get(int index) const {
  if (index < 0 || index >= column_count()) {
    return fail(ErrorKind::column_not_found, fmt::format("column index out of range: {}", index));
  }
  if constexpr (is_optional<T>::value) {
    using V = typename is_optional<T>::inner;
    if (type(index) == ColumnType::null) {
      return T{};
    }
    TOVAN_TRY(auto v, get<V>(index));
    return T{std::move(v)};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_int64(index);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    TOVAN_TRY(auto v, read_int64(index));
    // Refuses instead of wrapping: 2147483648 gives an error, not -2147483648.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return fail(ErrorKind::column_decode,
                  fmt::format("error decoding column \"{}\": {} is out of range for a 32-bit integer",
                              column_name(index), v));
    }
    return static_cast<std::int32_t>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    TOVAN_TRY(auto v, read_int64(index));
    return v != 0;
  } else if constexpr (std::is_same_v<T, double>) {
    return read_double(index);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    // SQLite's own buffer, valid as the row is: a long text read without a copy.
    if (type(index) != ColumnType::text) {
      return std::unexpected(type_error(index, "TEXT"));
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // The length is asked for after the text, so it counts the UTF-8 bytes just produced. Using it
    // instead of a terminator keeps embedded NUL bytes.
    const std::string_view text(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    if (!base::is_valid_utf8(text)) {
      return fail(ErrorKind::column_decode, fmt::format("error decoding column \"{}\": invalid UTF-8", column_name(index)));
    }
    return text;
  } else {
    static_assert(std::is_same_v<T, std::string>);
    return read_text(index);
  }
}

// The template's body is visible only here, so other source files can link only against the types
// listed below; a new one needs its own line.
template Result<std::int64_t> Row::get<std::int64_t>(int) const;
template Result<std::int32_t> Row::get<std::int32_t>(int) const;
template Result<double> Row::get<double>(int) const;
template Result<bool> Row::get<bool>(int) const;
template Result<std::string> Row::get<std::string>(int) const;
template Result<std::string_view> Row::get<std::string_view>(int) const;
template Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int) const;
template Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(int) const;
template Result<std::optional<double>> Row::get<std::optional<double>>(int) const;
template Result<std::optional<bool>> Row::get<std::optional<bool>>(int) const;
template Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int) const;
template Result<std::optional<std::string_view>> Row::get<std::optional<std::string_view>>(int) const;

// The statement held so far is finalized before the other's is taken over. Without the self-check,
// assigning to itself would finalize the very statement it keeps.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) {
      sqlite3_finalize(stmt_);
    }
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) {
    sqlite3_finalize(stmt_);
  }
}

std::string_view Statement::sql() const { return stmt_ != nullptr ? sqlite3_sql(stmt_) : ""; }

// Reads the connection's latest error, so it must come straight after the failing call, before
// another call on that connection replaces it.
Error Statement::last_error() const { return sqlite::last_error(db_, sqlite3_errcode(db_)); }

Result<void> Statement::bind(int index, Null) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go as
// soon as this returns.
Result<void> Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

// SQLITE_STATIC makes no copy: the bytes must stay alive and unchanged until the parameter is
// bound again, cleared by reset() or the statement is finalized.
Result<void> Statement::bind_in_place(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  return {};
}

// Resetting alone would keep the bound values; clearing them also drops pointers left by
// bind_in_place. The result of sqlite3_reset is ignored because it only repeats the failure of the
// last step.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // The error is captured before the reset, which is itself a call on the connection. The reset
  // ends the failed run but leaves the bindings in place.
  auto err = sqlite::last_error(db_, rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

// Steps to the end, discarding any rows. The count belongs to the connection's latest INSERT,
// UPDATE or DELETE, so after another kind of statement it is still the earlier number.
Result<std::int64_t> Statement::execute() {
  for (;;) {
    TOVAN_TRY(auto r, step());
    if (!r) {
      break;
    }
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

}  // namespace tovan::sqlite
