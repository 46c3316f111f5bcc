#include "decoded_rows.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tovan::session {

namespace {

template <class T>
void append_bytes(std::string& out, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

}  // namespace

DecodedRows& DecodedRows::shared() {
  static DecodedRows rows;
  return rows;
}

std::optional<std::string> DecodedRows::image_of(const sqlite::Row& row, int columns) {
  std::string out;
  for (int i = 0; i < columns; ++i) {
    // The name too: a decoding reads its columns by name.
    out.append(row.column_name(i));
    const auto type = row.type(i);
    out.push_back('\0');
    out.push_back(static_cast<char>(type));
    switch (type) {
      case sqlite::ColumnType::integer:
        append_bytes(out, row.get<std::int64_t>(i).value_or(0));
        break;
      case sqlite::ColumnType::real:
        append_bytes(out, row.get<double>(i).value_or(0.0));
        break;
      case sqlite::ColumnType::text: {
        auto bytes = row.get<std::string_view>(i);
        if (!bytes) return std::nullopt;
        // The length first, so that two columns' bytes never read as another split.
        append_bytes(out, bytes->size());
        out.append(*bytes);
        break;
      }
      case sqlite::ColumnType::null:
        break;
      case sqlite::ColumnType::blob:
        // No session column holds one: such a row is decoded every time.
        return std::nullopt;
    }
  }
  return out;
}

std::optional<session_record::Session> DecodedRows::find(std::string_view id, std::string_view image) {
  std::shared_ptr<const Entry> found;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(std::string(id)); it != entries_.end()) found = it->second;
  }
  if (!found || found->image != image) return std::nullopt;
  return found->session;
}

void DecodedRows::keep(std::string_view id, std::string image, const session_record::Session& session) {
  std::shared_ptr<const Entry> kept = std::make_shared<const Entry>(Entry{std::move(image), session});
  // What the lock's holder takes out is destroyed once it has let go.
  std::shared_ptr<const Entry> dropped;
  std::lock_guard lock(mutex_);
  if (entries_.size() >= capacity && !entries_.contains(std::string(id))) {
    dropped = std::move(entries_.begin()->second);
    entries_.erase(entries_.begin());
  }
  auto [slot, added] = entries_.try_emplace(std::string(id), kept);
  if (!added) std::swap(slot->second, kept);
}

void DecodedRows::clear() {
  Entries dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(entries_);
}

}  // namespace tovan::session
