/*
 * Checks how sessions are listed: their order, message counts, filters, paging with a cursor and
 * text search. Rows are inserted with plain SQL so that times, types and hidden messages are
 * exact, then read through the store's list calls. The order is newest first by last message time,
 * or by update time for a session without messages, and equal times put the greater id first.
 * Paging relies on that order being total, because a cursor names the last session already seen by
 * id and time.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tovan/session/session_search.hpp"

namespace tovan::session::testing {
namespace {

class ListingTest : public StoreTest {
public:
  // A session row with a fixed update time, and messages given as (created, metadata, content).
  void add(const std::string& id, const std::string& updated, session_record::SessionType type = session_record::SessionType::User,
           const std::string& dir = "/w") {
    // Asking for the pool creates the tables, which the raw INSERT needs. message() does not do
    // this, so add() has to come first.
    ASSERT_TRUE(store().pool());
    exec("INSERT INTO sessions (id, working_dir, updated_at, session_type) VALUES ('" + id + "', '" + dir + "', '" +
         updated + "', '" + std::string(session_record::to_text(type)) + "')");
  }
  // The metadata and content arguments are pasted in as SQL, so callers pass either NULL or a
  // literal with its own single quotes.
  void message(const std::string& id, std::int64_t created, const std::string& metadata = "NULL",
               const std::string& content = R"('[{"type":"text","text":"hello"}]')") {
    exec("INSERT INTO messages (session_id, role, content_json, created_timestamp, metadata_json) VALUES ('" + id +
         "', 'user', " + content + ", " + std::to_string(created) + ", " + metadata + ")");
  }
  // Puts a listing into one line of id:count pairs, so a single comparison covers both order and
  // counts. A failed listing is reported and then gives an empty string.
  std::string ids(const SessionListFilter& f) {
    auto r = store().list_sessions_filtered(f);
    EXPECT_TRUE(r) << r.error().message;
    std::string out;
    for (const auto& s : r.value_or(std::vector<session_record::Session>{})) {
      out += (out.empty() ? "" : " ") + s.id + ":" + std::to_string(s.message_count);
    }
    return out;
  }
  std::string search(const std::string& text) {
    SessionListFilter f;
    f.search = text;
    return ids(f);
  }
};

TEST_F(ListingTest, OrderCountsAndFilters) {
  add("a", "2023-01-01 00:00:00");                      // no messages: sorts by update time
  add("b", "2020-01-01 00:00:00");
  message("b", 1700000000500 + 0 * 1);                  // milliseconds: 1700000000
  add("c", "2020-01-01 00:00:00");
  message("c", 1700000001);
  message("c", 1600000000, "'{\"userVisible\":false}'");
  add("d", "2020-01-01 00:00:00");
  message("d", 1700000001, "'{\"userVisible\":false}'");  // only hidden messages
  add("e", "2030-01-01 00:00:00", session_record::SessionType::Hidden);
  add("f", "2019-01-01 00:00:00", session_record::SessionType::Scheduled, "/other");
  // Hidden messages count for the order but not for the number shown: d ties with c at 1700000001
  // and goes first by id, yet shows 0. By its update time of 2020 it would come after a.
  EXPECT_EQ(ids({}), "e:0 d:0 c:1 b:1 a:0 f:0");
  SessionListFilter with_messages;
  with_messages.only_with_messages = true;
  // d stays although its only message is hidden; a and f have none and e has none either.
  EXPECT_EQ(ids(with_messages), "d:0 c:1 b:1");
  auto listed = store().list_sessions();
  ASSERT_TRUE(listed);
  // The plain listing leaves out e, whose type is Hidden, so the order is d, c, b, a, f and index
  // 2 is b.
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ(listed->back().id, "f");
  EXPECT_FALSE((*listed)[3].last_message_at);
  EXPECT_EQ((*listed)[2].last_message_at, std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  SessionListFilter folder;
  folder.working_dir = "/other";
  EXPECT_EQ(ids(folder), "f:0");
  // The folder is compared as exact text, so a final slash is enough to miss.
  folder.working_dir = "/other/";
  EXPECT_EQ(ids(folder), "");
  EXPECT_EQ(store().list_sessions_by_types({session_record::SessionType::Hidden, session_record::SessionType::Scheduled})->size(), 2u);
}

TEST_F(ListingTest, EmptyTypeListRunsNoStatement) {
  std::filesystem::create_directories(session_dir());
  // A file that is no database makes any statement fail. An empty type list can match nothing and
  // still succeeds, while the filter with no type list set reaches the database and fails.
  std::ofstream(db_path()) << std::string(4096, 'x');
  SessionListFilter none;
  none.session_types = std::vector<session_record::SessionType>{};
  auto r = store().list_sessions_filtered(none);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_FALSE(store().list_sessions_filtered({}));
}

TEST_F(ListingTest, PagesAndCursors) {
  for (int i = 1; i <= 5; ++i) {
    add("s" + std::to_string(i), "2020-01-01 00:00:00");
    // s1 to s3 share the time 1700000000, while s4 and s5 get 1700000004 and 1700000005, so the
    // pages cross from distinct times into tied ones.
    message("s" + std::to_string(i), 1700000000 + (i <= 3 ? 0 : i));
    message("s" + std::to_string(i), 1600000000, "'{\"userVisible\":false}'");
  }
  const std::string all = ids({});
  EXPECT_EQ(all, "s5:1 s4:1 s3:1 s2:1 s1:1");  // equal times: the greater id first
  SessionListFilter page;
  page.limit = 2;
  EXPECT_EQ(ids(page), "s5:1 s4:1");
  auto second = store().list_sessions_filtered(page)->at(1);
  // The next page starts strictly after the last session seen: past s4 come s3 and s2, which only
  // their ids separate.
  page.cursor = SessionListCursor{second.id, SystemTime(*second.last_message_at)};
  EXPECT_EQ(ids(page), "s3:1 s2:1");
  // The cursor's 900 milliseconds must be dropped. Compared as they are, s3 at 1700000000 would
  // lie before the cursor time and be listed a second time.
  page.cursor = SessionListCursor{"s3", SystemTime(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(900)};
  page.limit = 10;
  EXPECT_EQ(ids(page), "s2:1 s1:1");
  // A limit of zero means no rows, not an unlimited listing.
  page.limit = 0;
  EXPECT_EQ(ids(page), "");
}

TEST_F(ListingTest, LargePageCountsEverySession) {
  ASSERT_TRUE(store().pool());
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
       "INSERT INTO sessions (id, working_dir) SELECT printf('x%04d', i), '/w' FROM n");
  // SUBSTR drops the x, so 'x0003' becomes 3. The 333 multiples of three up to 1000 get one
  // message here and another below, which makes the expected total of 666.
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) "
       "SELECT id, 'user', '[]', 1 FROM sessions WHERE CAST(SUBSTR(id, 2) AS INTEGER) % 3 = 0");
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) "
       "SELECT id, 'user', '[]', 2 FROM sessions WHERE CAST(SUBSTR(id, 2) AS INTEGER) % 3 = 0");
  SessionListFilter f;
  f.limit = 1000;
  auto paged = store().list_sessions_filtered(f);
  // A limit that covers every session must give the same order and counts as no limit at all.
  auto full = store().list_sessions_filtered({});
  ASSERT_TRUE(paged && full);
  ASSERT_EQ(paged->size(), 1000u);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < paged->size(); ++i) {
    EXPECT_EQ((*paged)[i].id, (*full)[i].id);
    EXPECT_EQ((*paged)[i].message_count, (*full)[i].message_count);
    total += (*paged)[i].message_count;
  }
  EXPECT_EQ(total, 666);
}

TEST(SearchTermsTest, SplitsAndLowerCases) {
  EXPECT_EQ(search_terms("Hello  WORLD"), (std::vector<std::string>{"hello", "world"}));
  EXPECT_TRUE(search_terms("   \t").empty());
  // The no-break and ideographic spaces separate words too. Lower-casing follows Unicode: the last
  // sigma of a word becomes ς, and İ becomes i with a combining dot.
  EXPECT_EQ(search_terms("\u00A0ΟΔΟΣ\u3000İ"), (std::vector<std::string>{"οδος", "i\u0307"}));
  EXPECT_EQ(search_terms("50%_off"), (std::vector<std::string>{"50%_off"}));
  EXPECT_EQ(search_condition_sql(2).find("instr(LOWER(json_extract(value, '$.text')), ?) > 0 OR instr"),
            search_condition_sql(2).find("instr"));
}

TEST_F(ListingTest, SearchMatchesVisibleTextItems) {
  add("plain", "2020-01-01 00:00:00");
  message("plain", 10, "NULL", R"('[{"type":"text","text":"Deploy the STAGING cluster"}]')");
  add("hidden", "2020-01-01 00:00:00");
  message("hidden", 10, "'{\"userVisible\":false}'", R"('[{"type":"text","text":"staging secrets"}]')");
  add("tool", "2020-01-01 00:00:00");
  // The word appears here only in a tool name and in thinking, neither of which is a text item, so
  // this session must not be found.
  message("tool", 10, "NULL",
          R"('[{"type":"toolRequest","id":"1","toolCall":{"status":"success","value":{"name":"staging"}}},)"
          R"({"type":"thinking","thinking":"staging","signature":""}]')");
  add("accent", "2020-01-01 00:00:00");
  message("accent", 10, "NULL", R"('[{"type":"text","text":"ÉCOLE 50%_off"}]')");
  EXPECT_EQ(search("Staging"), "plain:1");
  EXPECT_EQ(search("nothing  stag"), "plain:1");  // any term, inside a longer word
  // A search of blanks gives no terms, which means no search filter rather than no results.
  EXPECT_EQ(search(" \t "), ids({}));
  // SQLite's LOWER changes only ASCII letters: the stored É stays a capital, while the term has
  // been lowered to é.
  EXPECT_EQ(search("école"), "");  // stored capitals outside ASCII are not folded
  EXPECT_EQ(search("cole"), "accent:1");
  EXPECT_EQ(search("%_"), "accent:1");
  // As a LIKE pattern, 5_% would match "50%_off"; instr looks for the literal characters and finds
  // none.
  EXPECT_EQ(search("5_%"), "");
  std::string twenty;
  for (int i = 0; i < 19; ++i) {
    twenty += "absent" + std::to_string(i) + " ";
  }
  // Only the twentieth term occurs in a message, so a list cut short before it would find nothing.
  EXPECT_EQ(search(twenty + "cluster"), "plain:1");
}

}  // namespace
}  // namespace tovan::session::testing
