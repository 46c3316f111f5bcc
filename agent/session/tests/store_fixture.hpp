/*
 * Tests derive from the fixture and reach the database by two routes: store() goes through the
 * code under test, while raw(), exec() and query() use plain SQL on the same file. Both
 * connections are opened on first use, and SetUp must have run before either, since the paths come
 * from the temporary folder it creates. Helpers that return a value report failures with EXPECT_,
 * because ASSERT_ works only in functions returning void.
 */
#pragma once
// A session store on a real SQLite file in a fresh temporary folder, its log lines
// captured, and a side connection for setting up and inspecting rows directly.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::session::testing {

class StoreTest : public ::testing::Test {
public:
  void SetUp() override {
    auto f = os::TempFolder::create();
    ASSERT_TRUE(f);
    folder_.emplace(std::move(*f));
  }

  [[nodiscard]] std::filesystem::path data_dir() const { return folder_->path() / "data"; }
  [[nodiscard]] std::filesystem::path session_dir() const { return data_dir() / "sessions"; }
  // Has to match the place where SessionStorage puts its file under data_dir(); otherwise the side
  // connection would create and read a different database.
  [[nodiscard]] std::filesystem::path db_path() const { return session_dir() / "sessions.db"; }

  // Replaces any log callback the caller put in the options. The result is not kept in store_, so
  // a test that wants store() to use it must assign it.
  std::shared_ptr<SessionStorage> open_store(StorageOptions options = {}) {
    options.log = [this](LogLevel level, std::string_view line) {
      // The lock guards logs_ against log_lines() and callbacks on other threads. The line is
      // copied because a string_view does not own its text.
      std::lock_guard lock(log_mutex_);
      logs_.emplace_back(level, std::string(line));
    };
    auto s = SessionStorage::create(data_dir(), std::move(options));
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : nullptr;
  }

  SessionStorage& store() {
    if (!store_) {
      store_ = open_store();
    }
    return *store_;
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex_);
    std::vector<std::string> out;
    for (const auto& [level, line] : logs_) {
      out.push_back(line);
    }
    return out;
  }

  // A side connection to the same file (created when missing).
  sqlite::Connection& raw() {
    if (!raw_) {
      // SQLite creates a missing database file but not its folders, and raw() may be called before
      // any store exists.
      std::filesystem::create_directories(session_dir());
      sqlite::OpenOptions o;
      // SQLite applies foreign_keys per connection, so the store's own setting would not cover
      // this one.
      o.pragmas = {{"journal_mode", "WAL"}, {"foreign_keys", "ON"}};
      auto c = sqlite::Connection::open(db_path(), o);
      EXPECT_TRUE(c) << c.error().message;
      raw_ = std::move(*c);
    }
    return *raw_;
  }

  void exec(const std::string& sql) {
    // A failed ASSERT_ returns from exec only; the calling test goes on with the failure recorded.
    auto r = raw().execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
  }

  // The first column of the first row as text ("NULL" for NULL).
  std::string query(const std::string& sql) {
    auto stmt = raw().prepare_uncached(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    if (!stmt) {
      return "<error>";
    }
    auto has = stmt->step();
    EXPECT_TRUE(has) << has.error().message;
    // The outer check is a failed step, the inner one a result without rows. The bracketed markers
    // make a failed comparison readable.
    if (!has || !*has) {
      return "<no row>";
    }
    auto row = stmt->row();
    if (row.type(0) == sqlite::ColumnType::null) {
      return "NULL";
    }
    if (row.type(0) == sqlite::ColumnType::integer) {
      return std::to_string(*row.get<std::int64_t>(0));
    }
    if (row.type(0) == sqlite::ColumnType::real) {
      std::ostringstream s;
      // Default stream formatting keeps six significant digits: 0.25 gives "0.25", 2.0 gives "2"
      // and 0.1234567 gives "0.123457".
      s << *row.get<double>(0);
      return s.str();
    }
    return row.get<std::string>(0).value_or("<bad text>");
  }

  // A user-visible user message with one text item.
  static conversation::Message text_message(std::string text, std::int64_t created,
                                            conversation::Role role = conversation::Role::User) {
    conversation::Message m;
    m.role = role;
    m.created = created;
    m.content.push_back(conversation::text_content(std::move(text)));
    return m;
  }

  session_record::Session make_session(std::string name = "", session_record::SessionType type = session_record::SessionType::User) {
    auto s = store().create_session("/work/project", std::move(name), type, provider::TovanMode::Auto);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : session_record::Session{};
  }

  // Declared first so that it is destroyed last, after both database connections have closed.
  std::optional<os::TempFolder> folder_;
  std::shared_ptr<SessionStorage> store_;
  std::unique_ptr<sqlite::Connection> raw_;
  std::mutex log_mutex_;
  std::vector<std::pair<LogLevel, std::string>> logs_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tovan::session::testing
