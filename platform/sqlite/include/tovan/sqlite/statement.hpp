#pragma once
// Prepared statements and the rows they return. Values are bound by position (1-based,
// as in SQL) and read back with type checks: a column read as an integer must hold an
// INTEGER, as text a TEXT of valid UTF-8, and so on; NULL is only accepted by optional
// reads. Columns can be looked up by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovan/base/try.hpp"
#include "tovan/sqlite/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tovan::sqlite {

// The storage classes of SQLite, with SQLite's numbering.
enum class ColumnType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

[[nodiscard]] std::string_view to_string(ColumnType type);

struct Null {};
inline constexpr Null null{};

// One row of a running statement; valid until the statement steps again.
class Row {
public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  [[nodiscard]] int column_count() const;
  [[nodiscard]] std::string_view column_name(int index) const;
  [[nodiscard]] ColumnType type(int index) const;
  // The index of the first column with this name.
  [[nodiscard]] std::optional<int> find(std::string_view name) const;
  // The index, or a column_not_found error naming the column.
  [[nodiscard]] Result<int> index_of(std::string_view name) const;

  // Typed reads. T is one of: std::int64_t, std::int32_t, double, bool (an INTEGER,
  // nonzero is true), std::string, std::string_view (the text in SQLite's buffer, valid
  // as the row is: a long text read without a copy), or std::optional of one of them
  // (NULL gives nothing).
  template <class T>
  [[nodiscard]] Result<T> get(int index) const;
  template <class T>
  [[nodiscard]] Result<T> get(std::string_view name) const {
    TOVAN_TRY(auto i, index_of(name));
    return get<T>(i);
  }

private:
  [[nodiscard]] Error type_error(int index, std::string_view wanted) const;
  [[nodiscard]] Result<std::int64_t> read_int64(int index) const;
  [[nodiscard]] Result<double> read_double(int index) const;
  [[nodiscard]] Result<std::string> read_text(int index) const;

  sqlite3_stmt* stmt_;
};

class Statement {
public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept { *this = std::move(other); }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  [[nodiscard]] std::string_view sql() const;

  // Binding by 1-based position.
  Result<void> bind(int index, Null);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::int32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  // A text SQLite reads where it lies, not copied (a stored prompt may be tens of
  // megabytes): it must stay as it is until the statement is reset.
  Result<void> bind_in_place(int index, std::string_view value);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, null);
  }
  // Binds the values to positions 1, 2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result ? (result = bind(++index, args), 0) : 0), ...);
    return result;
  }
  // Forgets the bound values and rewinds, ready for another run.
  void reset();

  // Advances to the next row: true when a row is there, false when the statement is done.
  Result<bool> step();
  [[nodiscard]] Row row() const { return Row(stmt_); }
  // Runs to the end, ignoring rows; returns the number of rows changed.
  Result<std::int64_t> execute();
  // Runs and returns the first column of the first row, which must exist.
  template <class T>
  Result<T> scalar() {
    TOVAN_TRY(auto has, step());
    if (!has) {
      return fail(ErrorKind::no_row, "query returned no rows");
    }
    return row().get<T>(0);
  }

private:
  [[nodiscard]] Error last_error() const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

extern template Result<std::int64_t> Row::get<std::int64_t>(int) const;
extern template Result<std::int32_t> Row::get<std::int32_t>(int) const;
extern template Result<double> Row::get<double>(int) const;
extern template Result<bool> Row::get<bool>(int) const;
extern template Result<std::string> Row::get<std::string>(int) const;
extern template Result<std::string_view> Row::get<std::string_view>(int) const;
extern template Result<std::optional<std::int64_t>> Row::get<std::optional<std::int64_t>>(int) const;
extern template Result<std::optional<std::int32_t>> Row::get<std::optional<std::int32_t>>(int) const;
extern template Result<std::optional<double>> Row::get<std::optional<double>>(int) const;
extern template Result<std::optional<bool>> Row::get<std::optional<bool>>(int) const;
extern template Result<std::optional<std::string>> Row::get<std::optional<std::string>>(int) const;
extern template Result<std::optional<std::string_view>> Row::get<std::optional<std::string_view>>(int) const;

}  // namespace tovan::sqlite
