/*
 * Checks that the message count a store keeps for a session, its tally, agrees with the rows in
 * the database. Each case stores three messages, may disturb the rows, loads the history so that a
 * tally can be kept, may disturb them again, and then compares the counted read with the plain
 * one. Hiding the rows behind the store's back afterwards reveals which source the count came
 * from. The last test drives the tally holder directly as well and shows that a forgotten session
 * stays forgotten.
 */
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"
#include "tovan/session/session_writes.hpp"

namespace tovan::session::testing {
namespace {

using MessageTallyTest = StoreTest;
using conversation::Message;
using conversation::Role;

// The fixed id lets the SQL and the store calls below name a row, and user_visible decides whether
// the message enters the count.
Message with_id(Message m, std::string id, bool user_visible = true) {
  m.id = std::move(id);
  m.metadata.user_visible = user_visible;
  return m;
}

// The hooks stand on either side of the history read: a change before it decides whether a tally
// can be kept at all, one after it whether a kept tally still holds.
struct Case {
  const char* name;
  // Runs before the history is read, then after it.
  std::function<void(MessageTallyTest&, const std::string&)> before_read;
  std::function<void(MessageTallyTest&, const std::string&)> after_read;
  // Whether the counted read still takes the count from the tally, and the count then.
  bool tally_stands;
  // Read only when tally_stands is true; otherwise the last check expects 0.
  std::int64_t visible;
};

void nothing(MessageTallyTest&, const std::string&) {}

// The counted read must agree with the count query whatever happened since the history was
// read. Whether it took the count from the tally shows once every stored row is hidden
// through another connection in place, which a tally cannot see.
TEST_F(MessageTallyTest, CountedReadAgreesWithTheStoredRows) {
  // The starting count is 2, since a and c are visible and b is hidden.
  const std::vector<Case> cases = {
      {"nothing written since the read", nothing, nothing, true, 2},
      {"an append of this store, stored at the latest time",
       nothing,
       [](MessageTallyTest& t, const std::string& id) {
         // The time 5 is older than the stored rows, so the row takes the latest stored time and
         // last_message_at must not move back.
         ASSERT_TRUE(t.store().add_message(id, with_id(text_message("d", 5), "d")));
       },
       true, 3},
      {"appends written together",
       nothing,
       [](MessageTallyTest& t, const std::string& id) {
         // Of the two appends e is visible and f hidden, so the count goes from 2 to 3.
         ASSERT_TRUE(t.store().write_together(
             {SessionWrite{MessageAppend{id, with_id(text_message("e", 1800000000, Role::Assistant), "e")}},
              SessionWrite{MessageAppend{id, with_id(text_message("f", 1800000001), "f", false)}}}));
       },
       true, 3},
      {"another connection's append",
       nothing,
       [](MessageTallyTest& t, const std::string& id) {
         t.exec("INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp) VALUES "
                "('g', '" + id + "', 'user', '[]', 1900000000)");
       },
       false, 0},
      {"another connection's removal",
       nothing,
       [](MessageTallyTest& t, const std::string& id) {
         t.exec("DELETE FROM messages WHERE session_id = '" + id + "' AND message_id = 'a'");
       },
       false, 0},
      {"a message this store hid",
       nothing,
       [](MessageTallyTest& t, const std::string& id) {
         // Hiding c in place adds and removes no row, so the store has to drop the tally itself.
         ASSERT_TRUE(t.store().update_message_metadata(id, "c", [](auto& m) { m.user_visible = false; }));
       },
       false, 0},
      {"a truncation",
       nothing,
       [](MessageTallyTest& t, const std::string& id) { ASSERT_TRUE(t.store().truncate_conversation(id, 1700000001)); },
       false, 0},
      {"a replaced conversation",
       nothing,
       [](MessageTallyTest& t, const std::string& id) {
         ASSERT_TRUE(t.store().replace_conversation(id, {with_id(text_message("h", 1), "h")}));
       },
       false, 0},
      {"a row of a role the history leaves out",
       [](MessageTallyTest& t, const std::string& id) {
         t.exec("INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp) VALUES "
                "('s', '" + id + "', 'system', '[]', 1600000000)");
       },
       nothing, false, 0},
      {"metadata the history cannot read",
       [](MessageTallyTest& t, const std::string& id) {
         t.exec("UPDATE messages SET metadata_json = '{\"userVisible\":1,\"agentVisible\":true}' WHERE session_id = '" +
                id + "' AND message_id = 'a'");
       },
       nothing, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = make_session().id;
    ASSERT_TRUE(store().add_message(id, with_id(text_message("a", 1700000000), "a")));
    ASSERT_TRUE(store().add_message(id, with_id(text_message("b", 1700000001, Role::Assistant), "b", false)));
    // This time is in milliseconds while the two before it are in seconds, so last_message_at
    // agrees below only if both reads treat the units alike.
    ASSERT_TRUE(store().add_message(id, with_id(text_message("c", 1700000002000), "c")));
    c.before_read(*this, id);
    ASSERT_TRUE(store().get_session(id, true));
    c.after_read(*this, id);

    auto counted = store().get_session_counted(id);
    auto queried = store().get_session(id, false);
    ASSERT_TRUE(counted && queried) << (counted ? queried.error().message : counted.error().message);
    EXPECT_EQ(counted->message_count, queried->message_count);
    EXPECT_EQ(counted->last_message_at, queried->last_message_at);
    EXPECT_EQ(counted->name, queried->name);

    exec("UPDATE messages SET metadata_json = '{\"userVisible\":false,\"agentVisible\":true}' WHERE session_id = '" +
         id + "'");
    counted = store().get_session_counted(id);
    ASSERT_TRUE(counted) << counted.error().message;
    // After the append of d, for example, a standing tally still answers 3 although all four rows
    // are now hidden, while a fresh query answers 0.
    EXPECT_EQ(counted->message_count, c.tally_stands ? c.visible : 0);
  }
}

// A change this store makes in place forgets the session for good: a read that began before
// it cannot bring its count back afterwards.
TEST_F(MessageTallyTest, AForgottenSessionIsNotTalliedAgain) {
  const std::string id = make_session().id;
  ASSERT_TRUE(store().add_message(id, with_id(text_message("a", 1700000000), "a")));
  // No tally has been kept yet at this point, so forgetting has to leave a mark that the read
  // below respects, not just erase an entry.
  ASSERT_TRUE(store().update_message_metadata(id, "a", [](auto& m) { m.user_visible = false; }));
  ASSERT_TRUE(store().get_session(id, true));
  EXPECT_FALSE(store().message_tallies().find(id));

  MessageTallies tallies;
  tallies.keep("s", MessageTally{.rows = 2, .last_row = 7, .visible = 1, .latest = 100});
  tallies.appended("s", 9, 2'000'000'000'000, true);
  tallies.appended("other", 10, 1, true);
  // The append to s adds one row and one visible message, moves the last row from 7 to 9 and
  // brings the millisecond time down to seconds. The append to other had no tally to extend and
  // creates none.
  EXPECT_EQ(tallies.find("s"), (MessageTally{.rows = 3, .last_row = 9, .visible = 2, .latest = 2'000'000'000}));
  EXPECT_FALSE(tallies.find("other"));
  tallies.forget("s");
  tallies.keep("s", MessageTally{});
  EXPECT_FALSE(tallies.find("s"));
}

}  // namespace
}  // namespace tovan::session::testing
