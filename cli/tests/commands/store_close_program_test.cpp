// A headless turn leaves the session database whole in its own file: the write-ahead log
// is copied in when the program ends, so a copy of the database file alone holds every
// stored turn; the log file is kept for the next run to write over, and does not grow
// from one run to the next.
#include <filesystem>

#include "openai_chunks.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class StoreClose : public ProgramTest {
protected:
  StoreClose() { server.handle(chat_handler(text_answer("All fine."))); }

  os::ProcessOutput run() {
    return tovan({"run", "-t", "hello"}, openai_env(server.url()));
  }

  // Counts in a copy of the database file taken without its log.
  std::int64_t count_in_file_alone(const char* sql) {
    const fs::path copy = root() / "copy.db";
    fs::copy_file(database(), copy, fs::copy_options::overwrite_existing);
    auto c = sqlite::Connection::open(copy, sqlite::OpenOptions{});
    EXPECT_TRUE(c);
    if (!c) return -1;
    auto s = (*c)->prepare(sql);
    EXPECT_TRUE(s);
    if (!s) return -1;
    auto n = (*s)->scalar<std::int64_t>();
    return n ? *n : -1;
  }

  fs::path database() const { return root() / "data" / "sessions" / "sessions.db"; }

  loopback::Server server;
};

TEST_F(StoreClose, EachRunLeavesItsTurnInTheDatabaseFileAndALogThatDoesNotGrow) {
  std::uintmax_t first_log = 0;
  for (int runs = 1; runs <= 3; ++runs) {
    SCOPED_TRACE(runs);
    auto r = run();
    ASSERT_EQ(r.status.code, 0) << r.stderr_text;
    ASSERT_TRUE(fs::exists(database().string() + "-wal"));
    const auto log = fs::file_size(database().string() + "-wal");
    if (runs == 1) first_log = log;
    // Appending would add each run's pages to the last one's.
    EXPECT_LT(log, first_log * 3 / 2 + 1);
    EXPECT_EQ(count_in_file_alone("SELECT COUNT(*) FROM sessions"), runs);
    // The user's message and the answer of every run.
    EXPECT_EQ(count_in_file_alone("SELECT COUNT(*) FROM messages WHERE role = 'user' AND content_json LIKE '%hello%'"),
              runs);
    const char* answers = "SELECT COUNT(*) FROM messages WHERE role = 'assistant' AND content_json LIKE '%All fine.%'";
    EXPECT_EQ(count_in_file_alone(answers), runs);
    EXPECT_EQ(count_in_file_alone("SELECT COUNT(*) FROM usage_ledger"), runs);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
