// A headless turn leaves the session database whole in its own file: the write-ahead log
// is emptied when the program ends, so the next start has no log to read back, and a
// copy of the database file alone holds every stored turn.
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
    return tovan({"run", "-t", "hello"}, {{"OPENAI_API_KEY", "sk-test"},
                                          {"OPENAI_HOST", server.url()},
                                          {"TOVAN_PROVIDER", "openai"},
                                          {"TOVAN_MODEL", "gpt-4o"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"}});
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

TEST_F(StoreClose, EachRunEndsWithAnEmptyLogAndItsTurnInTheDatabaseFile) {
  for (int runs = 1; runs <= 2; ++runs) {
    SCOPED_TRACE(runs);
    auto r = run();
    ASSERT_EQ(r.status.code, 0) << r.stderr_text;
    ASSERT_TRUE(fs::exists(database().string() + "-wal"));
    EXPECT_EQ(fs::file_size(database().string() + "-wal"), 0u);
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
