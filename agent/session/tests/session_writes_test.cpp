/*
 * Checks that a batch passed to write_together stores the same rows as the same writes made one by
 * one, yet adds a single commit to the database. The commits are counted straight from the SQLite
 * write-ahead log file, and the stored rows are read back as text and compared between two
 * sessions. A second case puts a failing write in the middle: the write before it stays, the one
 * after it is not made, and the store accepts a new batch afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "store_fixture.hpp"
#include "tovan/session/session_writes.hpp"

namespace tovan::session::testing {
namespace {

using SessionWritesTest = StoreTest;
using conversation::Message;
using conversation::Role;

// Needs at + 4 <= bytes.size(), as nothing here checks the range. The bytes 00 00 10 00 give
// 0x1000, which is 4096.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the cast, a byte of 0x80 or more would sign-extend where char is signed, and its
    // high bits would overwrite the bytes already shifted in.
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return v;
}

// The commits the write-ahead log holds: its frames of the current salt that end a
// transaction (a non-zero database size in the frame header).
int wal_commits(const std::filesystem::path& db) {
  // The log must still be on disk, so the store has to be open: SQLite removes it when the last
  // connection closes normally. A file that cannot be opened reads as an empty string and counts
  // as 0 commits.
  std::ifstream in(db.string() + "-wal", std::ios::binary);
  const std::string wal((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (wal.size() < 32) {
    return 0;
  }
  const std::uint32_t page_size = big_endian(wal, 8);
  const std::uint32_t salt1 = big_endian(wal, 16);
  const std::uint32_t salt2 = big_endian(wal, 20);
  int commits = 0;
  // Each frame is a 24-byte header plus one page, after the 32-byte log header. With 4096-byte
  // pages the frames start at 32, 4152 and 8272. The bound leaves out a last frame that is cut
  // short.
  for (std::size_t at = 32; at + 24 + page_size <= wal.size(); at += 24 + page_size) {
    // SQLite restarts a log by overwriting it from the top with new salts, so the first frame with
    // other salts is a leftover of an earlier round, and so is what follows it.
    if (big_endian(wal, at + 8) != salt1 || big_endian(wal, at + 12) != salt2) {
      break;
    }
    if (big_endian(wal, at + 4) != 0) {
      ++commits;
    }
  }
  return commits;
}

// The creation time is fixed so that two sessions can store equal rows. The id is derived from the
// text, which is why the failure test can look for msg_first.
conversation::Message answer(const std::string& text) {
  conversation::Message m = StoreTest::text_message(text, 1'700'000'000, Role::Assistant);
  m.id = "msg_" + text;
  m.metadata.usage = conversation::MessageUsage{.input_tokens = 7, .output_tokens = 3, .total_tokens = 10};
  return m;
}

UsageRecord usage_of(const std::string& session_id) {
  return UsageRecord{session_id, std::string("job"), conversation::Usage{.input_tokens = 7, .output_tokens = 3, .total_tokens = 10},
                     std::string("gpt-4o"),
                     UsageEntry{.input_tokens = 7, .output_tokens = 3, .total_tokens = 10, .cost = 0.25,
                                .cost_source = std::string("estimated")}};
}

SessionUpdate extension_data_of(const std::string& session_id) {
  SessionUpdate u;
  u.session_id = session_id;
  u.extension_data = Json{{"enabled_extensions.v0", {{"extensions", Json::array()}}}};
  return u;
}

// Everything a session's writes leave, apart from its id and the clock.
std::string stored_state(StoreTest& t, const std::string& id) {
  const std::string where = " WHERE session_id = '" + id + "'";
  // In SQL, joining with NULL gives NULL, and group_concat skips such rows; if none is left, query
  // returns the text "NULL". Two sessions without ledger rows would therefore compare equal here.
  return t.query("SELECT group_concat(role || '|' || content_json || '|' || metadata_json || '|' || "
                 "created_timestamp, ';') FROM messages" + where) +
         "\n" +
         t.query("SELECT group_concat(model || '|' || input_tokens || '|' || output_tokens || '|' || total_tokens || "
                 "'|' || cost || '|' || cost_source || '|' || is_compaction, ';') FROM usage_ledger" + where) +
         "\n" +
         t.query("SELECT schedule_id || '|' || input_tokens || '|' || output_tokens || '|' || total_tokens || '|' || "
                 "accumulated_input_tokens || '|' || accumulated_total_tokens || '|' || accumulated_cost || '|' || "
                 "extension_data FROM sessions WHERE id = '" + id + "'");
}

TEST_F(SessionWritesTest, WritesLandInOneCommitAsTheyWouldOneByOne) {
  const session_record::Session apart = make_session("apart");
  const session_record::Session together = make_session("together");
  ASSERT_TRUE(store().add_message(apart.id, answer("a")));
  ASSERT_TRUE(store().add_usage(apart.id, std::string("job"), usage_of(apart.id).current, std::string("gpt-4o"),
                                usage_of(apart.id).entry));
  ASSERT_TRUE(store().apply_update(extension_data_of(apart.id)));

  const int before = wal_commits(db_path());
  // Two created sessions and three single writes make at least 5. A lower count would mean the log
  // had been restarted, and the difference measured below would prove nothing.
  ASSERT_GE(before, 5);  // the log holds the commits so far
  auto written = store().write_together({SessionWrite{MessageAppend{together.id, answer("b")}},
                                         SessionWrite{usage_of(together.id)},
                                         SessionWrite{extension_data_of(together.id)}});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(wal_commits(db_path()), before + 1);

  std::string expected = stored_state(*this, apart.id);
  const std::string got = stored_state(*this, together.id);
  // Makes sure the ledger row is really there before the comparison, since two missing rows would
  // also match.
  ASSERT_NE(expected.find("gpt-4o|7|3|10|0.25|estimated|0"), std::string::npos) << expected;
  // The message text differs by design ("a" against "b"); everything else is the same.
  expected.replace(expected.find("\"a\""), 3, "\"b\"");
  EXPECT_EQ(got, expected);
}

TEST_F(SessionWritesTest, AFailedWriteKeepsTheOnesBeforeItAndMakesNoneAfter) {
  const session_record::Session s = make_session();
  // The same bad write made alone supplies the error text that the batch has to report.
  const auto alone = store().add_message("missing", answer("x"));
  ASSERT_FALSE(alone);

  auto written = store().write_together({SessionWrite{MessageAppend{s.id, answer("first")}},
                                         SessionWrite{MessageAppend{"missing", answer("lost")}},
                                         SessionWrite{usage_of(s.id)}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, alone.error().message);
  EXPECT_EQ(query("SELECT group_concat(message_id) FROM messages"), "msg_first");
  EXPECT_EQ(query("SELECT COUNT(*) FROM usage_ledger"), "0");
  // Still NULL because the usage write came after the failure. It also shows that appending
  // msg_first, whose metadata carries token counts, does not add to the session's total.
  EXPECT_EQ(query("SELECT accumulated_total_tokens FROM sessions WHERE id = '" + s.id + "'"), "NULL");

  // The store takes the next write as usual: nothing of the failed batch is left open.
  ASSERT_TRUE(store().write_together({SessionWrite{usage_of(s.id)}}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM usage_ledger"), "1");
}

}  // namespace
}  // namespace tovan::session::testing
