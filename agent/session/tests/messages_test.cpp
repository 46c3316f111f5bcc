/*
 * Exercises how the store appends, replaces and amends a session's messages, looking at the raw
 * rows as well as at what the store reads back. Tests write through the store and then read
 * columns directly in row id order, which is the order of writing. Loading a conversation sorts by
 * stored time first and by row order among equal times, and several tests rest on that difference.
 * Filler rows, triggers and broken JSON are planted with direct SQL.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/session/timestamps.hpp"

namespace tovan::session::testing {
namespace {

using MessagesTest = StoreTest;
using conversation::Message;

// Returns one column of the whole messages table as text, in row id order and across sessions.
// Integers are converted and SQL NULL becomes "NULL". The column is pasted into the statement, so
// an expression such as COALESCE(tokens, 'NULL') works too.
std::vector<std::string> stored(StoreTest& t, const std::string& column) {
  auto stmt = t.raw().prepare_uncached("SELECT " + column + " FROM messages ORDER BY id");
  std::vector<std::string> out;
  while (stmt->step().value()) {
    auto row = stmt->row();
    out.push_back(row.type(0) == sqlite::ColumnType::integer ? std::to_string(*row.get<std::int64_t>(0))
                                                             : row.get<std::optional<std::string>>(0)->value_or("NULL"));
  }
  return out;
}

// The id given here is that of the tool call inside the message; callers set the message's own id
// with with_id. A meta of nullopt leaves the block without a _meta key.
conversation::Message tool_request_message(const std::string& id, std::optional<Json> meta, std::int64_t created) {
  conversation::Message m;
  m.role = conversation::Role::Assistant;
  m.created = created;
  conversation::CallToolRequestParams params;
  params.name = "dev__shell";
  auto item = conversation::tool_request_content(id, conversation::ToolResult<conversation::CallToolRequestParams>(params));
  std::get<conversation::ToolRequest>(item).tool_meta = std::move(meta);
  m.content.push_back(std::move(item));
  return m;
}

TEST_F(MessagesTest, AppendKeepsTheOrderOfAppends) {
  auto s = make_session();
  // A date far in the past makes the update by the appends visible without waiting for the clock
  // to move.
  exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00'");
  for (auto [text, created] : std::vector<std::pair<std::string, std::int64_t>>{
           {"first", 100}, {"earlier clock", 90}, {"same", 100}, {"later", 200}, {"tie", 200}}) {
    ASSERT_TRUE(store().add_message(s.id, text_message(text, created)));
  }
  // The second message arrives with 90 after 100 and is stored as 100. Without that raise the load
  // below would sort it ahead of "first".
  EXPECT_EQ(stored(*this, "created_timestamp"), (std::vector<std::string>{"100", "100", "100", "200", "200"}));
  auto loaded = store().get_session(s.id, true);
  ASSERT_TRUE(loaded);
  std::vector<std::string> texts;
  for (const auto& m : *loaded->conversation) {
    texts.push_back(m.as_concat_text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "earlier clock", "same", "later", "tie"}));
  const auto updated = query("SELECT updated_at FROM sessions");
  EXPECT_NE(updated, "2000-01-01 00:00:00");
  EXPECT_TRUE(parse_stored_time(updated));
  // 19 is the length of a time in the form 2000-01-01 00:00:00, so no fraction or zone is stored.
  EXPECT_EQ(updated.size(), 19u);
}

// A message without an id gets a new one for each append and the caller's object is left
// unchanged. An id the caller sets is stored as it is, even twice, so message_id does not identify
// a single row.
TEST_F(MessagesTest, AppendIdentifiersAndStoredForm) {
  auto s = make_session();
  auto plain = text_message("hi", 5);
  ASSERT_TRUE(store().add_message(s.id, plain));
  ASSERT_TRUE(store().add_message(s.id, plain));
  EXPECT_FALSE(plain.id);
  auto own = text_message("mine", 6).with_id("msg_own");
  ASSERT_TRUE(store().add_message(s.id, own));
  ASSERT_TRUE(store().add_message(s.id, own));
  conversation::Message empty;
  empty.created = 7;
  ASSERT_TRUE(store().add_message(s.id, empty));
  const auto ids = stored(*this, "message_id");
  const std::string prefix = "msg_" + s.id + "_";
  ASSERT_EQ(ids.size(), 5u);
  // A generated id is msg_, the session id, an underscore and 36 more characters, the length of a
  // hyphenated UUID.
  EXPECT_TRUE(ids[0].starts_with(prefix) && ids[0].size() == prefix.size() + 36);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[2], "msg_own");
  EXPECT_EQ(ids[3], "msg_own");
  EXPECT_EQ(stored(*this, "content_json")[4], "[]");
  EXPECT_EQ(stored(*this, "content_json")[0], conversation::content_list_to_json_text(plain.content));
  EXPECT_EQ(stored(*this, "metadata_json")[0], conversation::metadata_to_json_text(plain.metadata));
  EXPECT_EQ(stored(*this, "role")[0], "user");
  EXPECT_EQ(stored(*this, "COALESCE(tokens, 'NULL')")[0], "NULL");
}

// A long row is written as any other, and the writer's page cache, held small while it is
// written, has the size it had afterwards.
TEST_F(MessagesTest, ALongRowIsStoredWholeAndTheWritersCacheComesBack) {
  auto s = make_session();
  auto writer_cache = [&] {
    auto* pool = store().pool().value();
    auto conn = pool->acquire_writer();
    EXPECT_TRUE(conn) << conn.error().message;
    auto stmt = (*conn)->prepare("PRAGMA cache_size");
    return stmt ? (*stmt)->scalar<std::int64_t>().value_or(0) : 0;
  };
  const auto before = writer_cache();
  // The text grows past 2 MiB (2U << 20 is 2097152), and its quotes and line ends need escaping,
  // so the stored JSON is longer still.
  std::string text;
  while (text.size() < (2U << 20)) text += "a line of text \"quoted\"\n";
  auto message = text_message(text, 5);
  ASSERT_TRUE(store().add_message(s.id, message));
  EXPECT_EQ(stored(*this, "content_json")[0], conversation::content_list_to_json_text(message.content));
  EXPECT_EQ(writer_cache(), before);
  // SQLite reads a negative cache size as KiB, so -64 means 64 KiB. Had the cache already stood
  // there before the append, the equality above would not show that anything was restored.
  EXPECT_NE(before, -64);
}

TEST_F(MessagesTest, MillisecondTimesHoldLaterAppends) {
  auto s = make_session();
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('" + s.id +
       "', 'user', '[]', 1700000000000)");
  // As a point in time this is five seconds after the stored row, but the two are compared as bare
  // numbers, and 1700000005 is below 1700000000000, so the new row takes the larger value.
  ASSERT_TRUE(store().add_message(s.id, text_message("x", 1700000005)));
  EXPECT_EQ(stored(*this, "created_timestamp").back(), "1700000000000");
}

TEST_F(MessagesTest, AppendToMissingSessionChangesNothing) {
  // Opening the pool first creates the tables, so the count below has something to query although
  // the append fails.
  ASSERT_TRUE(store().pool());
  EXPECT_FALSE(store().add_message("missing", text_message("x", 1)));
  EXPECT_EQ(query("SELECT COUNT(*) FROM messages"), "0");
}

TEST_F(MessagesTest, ReplaceSwapsTheWholeConversation) {
  auto s = make_session();
  ASSERT_TRUE(store().add_message(s.id, text_message("old", 1).with_id("keep")));
  ASSERT_TRUE(store().add_message(s.id, text_message("old2", 2)));
  exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00'");
  // The messages are deliberately out of time order, and one reuses the id of a row that is being
  // replaced.
  session_record::Conversation next{text_message("b", 20).with_id("keep"), text_message("a", 10), text_message("c", 20)};
  ASSERT_TRUE(store().replace_conversation(s.id, next));
  // Rows 1 and 2 are gone and their numbers are not taken again.
  EXPECT_EQ(stored(*this, "id"), (std::vector<std::string>{"3", "4", "5"}));
  // Replacing keeps the times as given, 10 after 20, where an append would have raised the second
  // to 20. The load below then puts a first, and b before c because they tie at 20.
  EXPECT_EQ(stored(*this, "created_timestamp"), (std::vector<std::string>{"20", "10", "20"}));
  EXPECT_EQ(stored(*this, "message_id")[0], "keep");
  auto loaded = store().get_session(s.id, true);
  std::string order;
  for (const auto& m : *loaded->conversation) {
    order += m.as_concat_text();
  }
  EXPECT_EQ(order, "abc");
  // Unlike an append, a replacement leaves updated_at alone.
  EXPECT_EQ(query("SELECT updated_at FROM sessions"), "2000-01-01 00:00:00");
  ASSERT_TRUE(store().replace_conversation(s.id, {}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM messages"), "0");
  // A missing session: nothing stored, nothing removed.
  ASSERT_TRUE(store().add_message(s.id, text_message("survivor", 1)));
  // With messages to store, a missing session is an error; with an empty list there is no row to
  // attach, and the call succeeds.
  EXPECT_FALSE(store().replace_conversation("missing", next));
  EXPECT_TRUE(store().replace_conversation("missing", {}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM messages"), "1");
}

TEST_F(MessagesTest, FailedReplaceKeepsTheOldConversation) {
  auto s = make_session();
  ASSERT_TRUE(store().add_message(s.id, text_message("old", 1)));
  // A trigger makes the third insert fail.
  exec("CREATE TRIGGER third BEFORE INSERT ON messages WHEN NEW.created_timestamp = 3 BEGIN "
       "SELECT RAISE(ABORT, 'disk full'); END");
  // The times 1 to 5 double as insert numbers, so the trigger fires on the third message and the
  // replacement must be undone as a whole, including the removal of the old row.
  session_record::Conversation next;
  for (int i = 1; i <= 5; ++i) {
    next.push_back(text_message("n" + std::to_string(i), i));
  }
  auto r = store().replace_conversation(s.id, next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk full");
  EXPECT_EQ(stored(*this, "content_json").size(), 1u);
}

TEST_F(MessagesTest, ToolMetaMergesIntoTheNewestRequest) {
  auto s = make_session();
  ASSERT_TRUE(store().add_message(s.id, tool_request_message("call_1", Json{{"a", 1}, {"b", 2}}, 1).with_id("m1")));
  ASSERT_TRUE(store().add_message(s.id, tool_request_message("call_1", Json{{"a", 1}, {"b", 2}}, 2).with_id("m1")));
  ASSERT_TRUE(store().add_message(s.id, tool_request_message("call_2", Json("a string"), 3).with_id("m2")));
  // The merge works key by key: {"a":1,"b":2} with {"b":3,"c":4} gives a 1, b 3, c 4. The result
  // true says that a matching request was found.
  EXPECT_EQ(store().update_message_content(s.id, "call_1", Json{{"b", 3}, {"c", 4}}), true);
  const auto contents = stored(*this, "content_json");
  // Both rows share the message id; only the one with the lower row id changes.
  EXPECT_NE(contents[0].find(R"("_meta":{"a":1,"b":3,"c":4})"), std::string::npos) << contents[0];
  EXPECT_NE(contents[1].find(R"("_meta":{"a":1,"b":2})"), std::string::npos) << contents[1];
  // The existing meta is a string and cannot be merged into, so the object takes its place.
  ASSERT_TRUE(store().update_message_content(s.id, "call_2", Json{{"x", 1}}));
  EXPECT_NE(stored(*this, "content_json")[2].find(R"("_meta":{"x":1})"), std::string::npos);
  // A patch that is not an object is accepted but leaves the stored meta as it was.
  ASSERT_TRUE(store().update_message_content(s.id, "call_2", Json::array()));
  EXPECT_NE(stored(*this, "content_json")[2].find(R"("_meta":{"x":1})"), std::string::npos);
  // Unknown ids change nothing and succeed, saying so.
  const auto before = stored(*this, "content_json");
  EXPECT_EQ(store().update_message_content(s.id, "nope", Json{{"x", 1}}), false);
  EXPECT_EQ(stored(*this, "content_json"), before);
}

TEST_F(MessagesTest, ToolMetaSearchWindowAndBrokenRows) {
  auto s = make_session();
  ASSERT_TRUE(store().add_message(s.id, tool_request_message("old_call", std::nullopt, 1).with_id("old")));
  // The 100 fillers are newer than the request, which makes it the 101st newest row and puts it
  // outside the search. The result is the same false as for an unknown id.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
       "INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp) "
       "SELECT 'filler' || i, '" + s.id + "', 'user', '[]', 2 FROM n");
  EXPECT_EQ(store().update_message_content(s.id, "old_call", Json{{"x", 1}}), false);
  EXPECT_EQ(stored(*this, "content_json")[0].find("_meta"), std::string::npos);
  // A broken row newer than the match fails the search; one older is never read.
  ASSERT_TRUE(store().add_message(s.id, tool_request_message("new_call", std::nullopt, 3).with_id("new")));
  // Row 2 is the first filler, as the old request took row 1. The search runs from the newest row
  // and stops at the match, so it does not get that far.
  exec("UPDATE messages SET content_json = 'broken' WHERE id = 2");
  EXPECT_TRUE(store().update_message_content(s.id, "new_call", Json{{"x", 1}}));
  ASSERT_TRUE(store().add_message(s.id, text_message("after", 4)));
  exec("UPDATE messages SET content_json = 'broken' WHERE id = (SELECT MAX(id) FROM messages)");
  // Now the broken row is the newest, so it is read before the match and its decoding error ends
  // the search.
  auto r = store().update_message_content(s.id, "new_call", Json{{"y", 2}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::json);
}

}  // namespace
}  // namespace tovan::session::testing
