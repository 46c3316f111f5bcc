#pragma once
// The sessions last decoded from their rows, each kept with the bytes of the row it came
// from. A row read again with the same bytes is not decoded again: its JSON columns are
// most of what reading a session costs, and under many clients a store reads the same
// unchanged rows over and over while other sessions' commits keep every connection's
// change stamp moving. A decoding depends on nothing but the row's bytes, so whether a
// row changed is told by them alone, and the one table serves every store of the process
// that decodes without a model-settings normaliser. Every call may come from any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tovan/session_record/session.hpp"
#include "tovan/sqlite/statement.hpp"

namespace tovan::session {

class DecodedRows {
public:
  // The process's table.
  static DecodedRows& shared();
  // The bytes of a row's first `columns` columns, with each one's name and kind; none for a row
  // whose texts are not all readable or that holds a blob.
  static std::optional<std::string> image_of(const sqlite::Row& row, int columns);
  // The session decoded from the row of `id` when it had exactly these bytes.
  std::optional<session_record::Session> find(std::string_view id, std::string_view image);
  void keep(std::string_view id, std::string image, const session_record::Session& session);
  // Drops every entry; rows are decoded again.
  void clear();

private:
  // More sessions than a busy server's clients hold open at once; past it, one entry
  // makes room for the next (emptying the table at once made every read a miss as soon
  // as more sessions than this took turns).
  static constexpr std::size_t capacity = 1024;
  struct Entry {
    std::string image;
    session_record::Session session;
  };
  // Shared, so that a session is copied and destroyed outside the lock.
  using Entries = std::unordered_map<std::string, std::shared_ptr<const Entry>>;
  std::mutex mutex_;
  Entries entries_;
};

}  // namespace tovan::session
