/*
 * Checks the session store's statements against a real SQLite database. Tests write through the
 * store, use raw SQL for rows or column values they need to control exactly, and then compare what
 * the store loads with what query() reads from the tables. Several of them pin down where a count
 * made in SQL and a conversation loaded row by row differ, because the two paths apply different
 * filters. Raw SQL needs an open database, so a test that starts with it, or with threads, calls
 * pool() first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "store_fixture.hpp"
#include "tovan/session/agent_visible_history.hpp"
#include "tovan/session/trailing_messages.hpp"

namespace tovan::session::testing {
namespace {

using SessionQueriesTest = StoreTest;

// Session ids begin with the UTC day, so expected ids are built from UTC and not from local time.
std::string today() { return format_utc(std::chrono::system_clock::now(), "%Y%m%d"); }

TEST_F(SessionQueriesTest, CreateReturnsTheStoredRow) {
  auto s = store().create_session("/work/project", "First", session_record::SessionType::SubAgent, provider::TovanMode::SmartApprove);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, today() + "_1");
  EXPECT_EQ(s->name, "First");
  EXPECT_EQ(s->session_type, session_record::SessionType::SubAgent);
  EXPECT_EQ(s->tovan_mode, provider::TovanMode::SmartApprove);
  // Both times are equal on a new row, so a later difference means the session was changed.
  EXPECT_EQ(s->created_at, s->updated_at);
  EXPECT_EQ(s->message_count, 0);
  EXPECT_FALSE(s->last_message_at || s->model_config || s->recipe);
  // Reads the raw columns to fix their stored spelling. Empty extension data is an empty object
  // rather than NULL, and a name given at creation does not count as set by the user.
  EXPECT_EQ(query("SELECT session_type || ' ' || tovan_mode || ' ' || extension_data || ' ' || user_set_name "
                  "FROM sessions"),
            "sub_agent smart_approve {} 0");
}

TEST_F(SessionQueriesTest, IdentifierCounterFollowsStoredRows) {
  const auto d = today();
  ASSERT_TRUE(store().pool());
  // A row of another day must not raise today's counter: the ten sessions created next are
  // numbered from 1 to 10.
  exec("INSERT INTO sessions (id, working_dir) VALUES ('20000101_4', '/w')");
  for (int i = 1; i <= 9; ++i) {
    ASSERT_TRUE(store().create_session("/w", "", session_record::SessionType::User, provider::TovanMode::Auto));
  }
  EXPECT_EQ(make_session().id, d + "_10");  // compared as numbers
  // Leading digits give the number, so "_20b" counts as 20 and "_abc" adds nothing. The largest
  // value is the 25 of "X25", which makes the next id 26.
  exec("INSERT INTO sessions (id, working_dir) VALUES ('" + d + "_20b', '/w'), ('" + d + "_abc', '/w'), ('" + d +
       "X25', '/w')");
  EXPECT_EQ(make_session().id, d + "_26");  // "X25" counts through the LIKE underscore
  // The counter is not stored anywhere else: with 26 and 25 gone, "_20b" is the largest at 20 and
  // the next id is 21. Numbers of deleted sessions can therefore return.
  exec("DELETE FROM sessions WHERE id IN ('" + d + "_26', '" + d + "X25')");
  EXPECT_EQ(make_session().id, d + "_21");
}

TEST_F(SessionQueriesTest, ConcurrentCreationsGetDistinctIds) {
  // Opened before the threads start, so they compete over creating sessions and not over opening
  // the database.
  ASSERT_TRUE(store().pool());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this] {
      for (int k = 0; k < 5; ++k) {
        // Inside a thread's lambda a failed ASSERT_TRUE ends only that lambda; the other threads
        // go on and are still joined.
        ASSERT_TRUE(store().create_session("/w", "", session_record::SessionType::User, provider::TovanMode::Auto));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  // Eight threads with five sessions each make 40. A distinct count of 40 rules out lost rows, and
  // a maximum of 40 rules out gaps. SUBSTR starts at 10 to skip the eight digits of the day and
  // the underscore.
  EXPECT_EQ(query("SELECT COUNT(DISTINCT id) || ' ' || MAX(CAST(SUBSTR(id, 10) AS INTEGER)) FROM sessions"), "40 40");
}

// Whether the model has seen anything of a session: hidden messages and items only for
// the user do not count, however many come first.
TEST_F(SessionQueriesTest, OnlyContentTheModelSeesMakesASessionSeen) {
  using conversation::Message;
  conversation::Message hidden = text_message("x", 1);
  hidden.metadata.agent_visible = false;
  conversation::Message user_only = conversation::Message::user();
  user_only.created = 2;
  // The annotations start as an empty value rather than unset, because the next line writes
  // through the optional.
  conversation::TextContent text{.text = "for you", .meta = {}, .annotations = conversation::Annotations{}};
  text.annotations->audience = std::vector<conversation::Role>{conversation::Role::User};
  user_only.content.emplace_back(text);
  struct Case {
    std::vector<conversation::Message> stored;
    bool seen;
  };
  const Case cases[] = {
      {{}, false},
      {{hidden, hidden}, false},
      {{user_only}, false},
      {{hidden, user_only, text_message("hello", 3, conversation::Role::Assistant)}, true},
  };
  for (const auto& c : cases) {
    // A new session for each case keeps the rows of earlier cases out of the answer.
    auto s = make_session();
    for (const auto& m : c.stored) {
      ASSERT_TRUE(store().add_message(s.id, m));
    }
    auto seen = has_agent_visible_message(store(), s.id);
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, c.seen) << c.stored.size() << " stored";
  }
}

// Stored texts are read from their rows apart from the statement: every reader of stored
// messages gives a long one back as it was stored, also in a list that only the strict
// reader reads, and a row no statement could read as text fails as before.
TEST_F(SessionQueriesTest, LongStoredTextsReadBackAsStoredOnEveryPath) {
  std::string prompt;
  // Quotes, backslashes, tabs and line breaks must be escaped in JSON, and the two-byte character
  // would show a text cut or joined at the wrong byte.
  for (int i = 0; prompt.size() < 200'000; ++i) prompt += "line " + std::to_string(i) + " \"q\" \\ \xC3\xA9\t\n";
  // The explicit length is needed: without it the string would end at the leading NUL and add
  // nothing.
  prompt += std::string("\0end", 4);
  auto s = make_session();
  conversation::Message answer = text_message(prompt + " answered", 2, conversation::Role::Assistant);
  answer.content.emplace_back(conversation::ThinkingContent{.thinking = prompt, .signature = "s"});
  ASSERT_TRUE(store().add_message(s.id, text_message("short", 1)));
  ASSERT_TRUE(store().add_message(s.id, answer));
  ASSERT_TRUE(store().add_message(s.id, text_message(prompt, 3)));
  auto loaded = store().get_session(s.id, true);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->conversation->size(), 3U);
  EXPECT_EQ((*loaded->conversation)[0].as_concat_text(), "short");
  EXPECT_EQ((*loaded->conversation)[1].content, answer.content);
  EXPECT_EQ((*loaded->conversation)[2].as_concat_text(), prompt);
  auto last = last_message_of_turn(store(), s.id);
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->as_concat_text(), prompt);
  // Only the last row qualifies: counting back from the end, the assistant's answer stops the run,
  // so "short" is not among the messages taken.
  auto taken = take_trailing_user_messages(store(), s.id);
  ASSERT_TRUE(taken) << taken.error().message;
  ASSERT_EQ(taken->size(), 1U);
  EXPECT_EQ((*taken)[0].as_concat_text(), prompt);

  // An X'...' literal is stored as a BLOB even in a text column. The reader reports the wrong type
  // and does not convert the value.
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('" + s.id +
       "', 'user', X'5B5D', 9)");
  EXPECT_EQ(store().get_session(s.id, true).error().message,
            "error decoding column \"content_json\": expected TEXT, found BLOB");
  // The cast changes the type without checking the bytes, so the type test now passes and the
  // UTF-8 check is the one that fails. Time 9 belongs to this row alone.
  exec("UPDATE messages SET content_json = CAST(X'5B22C3' AS TEXT) WHERE created_timestamp = 9");
  EXPECT_EQ(store().get_session(s.id, true).error().message, "error decoding column \"content_json\": invalid UTF-8");
}

TEST_F(SessionQueriesTest, LoadWithAndWithoutMessages) {
  auto s = make_session("chat");
  EXPECT_EQ(store().get_session("missing", false).error().message, "Session not found");
  EXPECT_EQ(store().get_session("missing", true).error().message, "Session not found");
  // Row a has its time in milliseconds and the others in seconds, a is hidden from the user, and c
  // has metadata that is no JSON. Roles are matched exactly, so "User" with a capital is as
  // unknown as "system".
  exec("INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json) VALUES "
       "('a', '" + s.id + "', 'user', '[]', 1700000000123, '{\"userVisible\":false,\"agentVisible\":true}'),"
       "('b', '" + s.id + "', 'assistant', '[{\"type\":\"text\",\"text\":\"x\"}]', 1700000000, NULL),"
       "('c', '" + s.id + "', 'user', '[]', 1700000000, 'not json at all'),"
       "('d', '" + s.id + "', 'system', '[]', 1800000000, NULL),"
       "('e', '" + s.id + "', 'User', '[]', 1800000000, NULL)");
  // SQLite's JSON functions raise an error on malformed text, so the one bad row c fails the whole
  // statement until it is repaired below.
  auto without = store().get_session(s.id, false);
  ASSERT_FALSE(without) << "the aggregate runs the JSON test inside SQLite";
  exec("UPDATE messages SET metadata_json = '{\"userVisible\":true,\"agentVisible\":true}' WHERE message_id = 'c'");
  without = store().get_session(s.id, false);
  ASSERT_TRUE(without) << without.error().message;
  auto with = store().get_session(s.id, true);
  ASSERT_TRUE(with) << with.error().message;
  // Rows d and e have unknown roles: counted by SQL, left out when loading.
  EXPECT_EQ(without->message_count, 4);
  // Of five rows, a is not visible to the user, which leaves the four that SQL counts. Loading
  // also drops d and e, so b and c remain.
  EXPECT_EQ(with->message_count, 2);
  EXPECT_FALSE(without->conversation);
  // The conversation is larger than the count because a is loaded although it is not counted.
  ASSERT_EQ(with->conversation->size(), 3u);
  // Ordered by stored time then row: the millisecond value sorts last.
  EXPECT_EQ(with->conversation->at(0).id, "b");
  EXPECT_EQ(with->conversation->at(1).id, "c");
  EXPECT_EQ(with->conversation->at(2).id, "a");
  // The stored time comes back unchanged; only ordering and counting have to cope with mixed
  // units.
  EXPECT_EQ(with->conversation->at(2).created, 1700000000123);
  // This is 1700000000 read as seconds. The millisecond value read the same way would lie tens of
  // thousands of years ahead.
  EXPECT_EQ(format_rfc3339(SystemTime(*with->last_message_at), FractionDigits::shortest, UtcOffset::z),
            "2023-11-14T22:13:20Z");
  // Rows d and e carry the later time 1800000000, which SQL takes into account and loading does
  // not. Both paths agree on the last message only once these rows are gone.
  exec("DELETE FROM messages WHERE role NOT IN ('user', 'assistant')");
  without = store().get_session(s.id, false);
  EXPECT_EQ(without->last_message_at, with->last_message_at);
}

TEST_F(SessionQueriesTest, LoadEdgeCases) {
  auto s = make_session();
  auto empty = store().get_session(s.id, true);
  ASSERT_TRUE(empty);
  // Asking for messages gives an empty conversation, while a load without messages leaves it
  // unset. Callers can tell "none stored" from "not loaded".
  EXPECT_TRUE(empty->conversation && empty->conversation->empty());
  EXPECT_EQ(empty->message_count, 0);
  EXPECT_FALSE(empty->last_message_at);
  // An object is valid JSON but not a list of content items, so reading it fails as a JSON error.
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('" + s.id +
       "', 'user', '{}', 5)");
  auto broken = store().get_session(s.id, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
  // Without messages the content is not parsed, so the same session still loads.
  EXPECT_TRUE(store().get_session(s.id, false));
}

TEST_F(SessionQueriesTest, UpdateWritesOnlyTheSetColumns) {
  auto s = make_session("before");
  // A fixed old time makes any write to updated_at visible without waiting for the clock.
  exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00'");
  provider::ModelConfig config = provider::ModelConfig::for_model("m1");
  // The null first argument is enough here, because the builder only collects fields and
  // apply_update takes them directly.
  auto u = SessionUpdateBuilder(nullptr, s.id)
               .user_provided_name(" \t Renamed\u3000 ")
               .extension_data(Json{{"enabled_extensions", Json::array({"dev"})}})
               .usage(conversation::Usage{.input_tokens = 1, .output_tokens = 2, .total_tokens = 3})
               .accumulated_cost(0.5)
               .schedule_id(std::string("sched"))
               .recipe(Json{{"title", "R"}})
               .user_recipe_values(std::map<std::string, std::string>{})
               .provider_name(std::string("openai"))
               .model_config(config)
               .tovan_mode(provider::TovanMode::Chat)
               .archived_at(SystemTime(std::chrono::seconds(1700000000)))
               .parent_session_id(std::string("p"));
  ASSERT_TRUE(store().apply_update(u.fields()));
  // In SQL one NULL operand turns the whole || chain into NULL, hence COALESCE around the columns
  // expected to be unset. The name is trimmed of the wide space U+3000 too, the unset cache count
  // is written as NULL, and an empty map is stored as {} rather than NULL.
  EXPECT_EQ(query("SELECT name || '|' || user_set_name || '|' || extension_data || '|' || input_tokens || '|' || "
                  "COALESCE(cache_read_tokens, 'NULL') || '|' || accumulated_cost || '|' || schedule_id || '|' || "
                  "recipe_json || '|' || user_recipe_values_json || '|' || provider_name || '|' || tovan_mode || "
                  "'|' || archived_at || '|' || parent_session_id || '|' || COALESCE(project_id, 'NULL') FROM "
                  "sessions"),
            "Renamed|1|{\"enabled_extensions\":[\"dev\"]}|1|NULL|0.5|sched|{\"title\":\"R\"}|{}|openai|chat|"
            "2023-11-14T22:13:20+00:00|p|NULL");
  EXPECT_NE(query("SELECT updated_at FROM sessions"), "2000-01-01 00:00:00");
  auto loaded = store().get_session(s.id, false);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->model_config, config);
  EXPECT_EQ(loaded->archived_at, SystemTime(std::chrono::seconds(1700000000)));

  // Clearing to NULL, and an archive time with a fraction.
  auto clear = SessionUpdateBuilder(nullptr, s.id)
                   .schedule_id(std::nullopt)
                   .user_recipe_values(std::nullopt)
                   .archived_at(SystemTime(std::chrono::milliseconds(1700000000250)));
  // Passing nullopt counts as setting the column and writes NULL, whereas a setter that is not
  // called leaves the column alone.
  ASSERT_TRUE(store().apply_update(clear.fields()));
  // The fraction appears with three digits, .250, while the whole second above was written without
  // one.
  EXPECT_EQ(query("SELECT COALESCE(schedule_id, 'NULL') || ' ' || COALESCE(user_recipe_values_json, 'NULL') || ' ' "
                  "|| archived_at FROM sessions"),
            "NULL NULL 2023-11-14T22:13:20.250+00:00");
}

TEST_F(SessionQueriesTest, UpdateEdgeCases) {
  auto s = make_session("kept");
  exec("UPDATE sessions SET updated_at = '2000-01-01 00:00:00'");
  // Nothing set: success without touching the database, even for a missing id.
  auto blank = SessionUpdateBuilder(nullptr, "missing").user_provided_name(" \t ");
  // A name that is blank after trimming adds no field, neither the name nor the user flag.
  EXPECT_TRUE(blank.fields().empty());
  EXPECT_TRUE(store().apply_update(blank.fields()));
  // One real field is enough to run the update, and then a missing row is an error.
  auto missing = SessionUpdateBuilder(nullptr, "missing").tovan_mode(provider::TovanMode::Approve);
  EXPECT_EQ(store().apply_update(missing.fields()).error().message, "Session not found: missing");
  // The last value set wins; a generated name clears the user flag.
  auto twice = SessionUpdateBuilder(nullptr, s.id).user_provided_name("a").system_generated_name("b");
  ASSERT_TRUE(store().apply_update(twice.fields()));
  EXPECT_EQ(query("SELECT name || ' ' || user_set_name FROM sessions"), "b 0");
  // These texts are what existing rows hold, so changing a spelling here means old rows no longer
  // match.
  for (auto [mode, text] : {std::pair{provider::TovanMode::Auto, "auto"}, {provider::TovanMode::Approve, "approve"},
                            {provider::TovanMode::SmartApprove, "smart_approve"}, {provider::TovanMode::Chat, "chat"}}) {
    ASSERT_TRUE(store().apply_update(SessionUpdateBuilder(nullptr, s.id).tovan_mode(mode).fields()));
    EXPECT_EQ(query("SELECT tovan_mode FROM sessions"), text);
  }
}

TEST_F(SessionQueriesTest, GeneratedNameNeverReplacesTheUsersName) {
  auto s = make_session();
  auto named = store().set_generated_name(s.id, "  Generated  ");
  ASSERT_TRUE(named);
  // The returned session carries the name as it was passed in, while the row holds the trimmed
  // text.
  EXPECT_EQ(named->name, "  Generated  ");
  EXPECT_EQ(query("SELECT name FROM sessions"), "Generated");
  ASSERT_TRUE(store().apply_update(SessionUpdateBuilder(nullptr, s.id).user_provided_name("Mine").fields()));
  // A name refused in favour of the user's is not an error. The caller learns of it from
  // user_set_name in the returned session.
  auto later = store().set_generated_name(s.id, "Other");
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->user_set_name);
  EXPECT_EQ(query("SELECT name FROM sessions"), "Mine");
  EXPECT_EQ(store().set_generated_name("gone", "x").error().message, "Session not found: gone");
}

TEST_F(SessionQueriesTest, DeleteRemovesMessagesAndLedger) {
  auto a = make_session();
  auto b = make_session();
  ASSERT_TRUE(store().add_message(a.id, text_message("x", 1)));
  // Adds a ledger row, so that the count of zero after the deletion proves something.
  ASSERT_TRUE(store().add_usage(a.id, std::nullopt, conversation::Usage{}, std::nullopt, UsageEntry{.input_tokens = 1}));
  ASSERT_TRUE(store().delete_session(a.id));
  // The parts are joined as text: "0" messages, "0" ledger rows, then the ids that are left, which
  // must be b's alone.
  EXPECT_EQ(query("SELECT COUNT(*) FROM messages") + query("SELECT COUNT(*) FROM usage_ledger") +
                query("SELECT group_concat(id) FROM sessions"),
            "00" + b.id);
  EXPECT_EQ(store().delete_session(a.id).error().message, "Session not found");
}

TEST_F(SessionQueriesTest, TruncateRemovesTheTailFromTheGivenTimeOn) {
  auto a = make_session();
  auto b = make_session();
  for (std::int64_t t : {10, 20, 30}) ASSERT_TRUE(store().add_message(a.id, text_message("a" + std::to_string(t), t)));
  ASSERT_TRUE(store().add_message(b.id, text_message("b20", 20)));
  // Both rows get the same old time, so a truncation that touched either one would show in the
  // last check.
  exec("UPDATE sessions SET updated_at = '2001-01-01 00:00:00'");
  ASSERT_TRUE(store().truncate_conversation(a.id, 20));
  // The boundary is inclusive; another session, the session row and a later time stay.
  ASSERT_TRUE(store().truncate_conversation(a.id, 99));
  // An unknown session is a success that removes nothing, even though time 0 would cover every
  // stored message.
  ASSERT_TRUE(store().truncate_conversation("no-such-session", 0));
  // The subquery puts the rows in order before group_concat joins them. Of a's times 10, 20 and 30
  // only 10 is left, and b keeps its message at 20.
  EXPECT_EQ(query("SELECT group_concat(session_id || ':' || created_timestamp, ' ') FROM (SELECT * FROM messages "
                  "ORDER BY id)"),
            a.id + ":10 " + b.id + ":20");
  // DISTINCT collapses the two sessions to one value only if neither was changed.
  EXPECT_EQ(query("SELECT group_concat(DISTINCT updated_at) FROM sessions"), "2001-01-01 00:00:00");
}

TEST_F(SessionQueriesTest, OnlyTheUsersOwnSessionsMoveToAProject) {
  const std::pair<session_record::SessionType, bool> cases[] = {{session_record::SessionType::User, true},     {session_record::SessionType::Scheduled, true},
                                                {session_record::SessionType::Acp, true},      {session_record::SessionType::SubAgent, false},
                                                {session_record::SessionType::Hidden, false},  {session_record::SessionType::Terminal, false}};
  for (const auto& [type, moves] : cases) {
    auto s = make_session("", type);
    auto moved = store().set_session_project(s.id, std::string("p1"));
    ASSERT_TRUE(moved) << moved.error().message;
    // A session type that may not move gives the value false, not an error, and its column stays
    // NULL.
    EXPECT_EQ(*moved, moves) << session_record::to_text(type);
    EXPECT_EQ(query("SELECT COALESCE(project_id, 'NULL') FROM sessions WHERE id = '" + s.id + "'"),
              moves ? "p1" : "NULL");
    if (moves) {
      // Passing nullopt takes the session out of its project again.
      ASSERT_TRUE(store().set_session_project(s.id, std::nullopt));
      EXPECT_EQ(query("SELECT COALESCE(project_id, 'NULL') FROM sessions WHERE id = '" + s.id + "'"), "NULL");
    }
  }
  // An unknown session gives the same false as a refused type, so the result alone does not tell
  // the two apart.
  EXPECT_EQ(store().set_session_project("no-such-session", std::string("p1")), false);
}

TEST_F(SessionQueriesTest, NewestMessagesOfEachSessionInOneQuery) {
  using conversation::Role;
  auto a = make_session();
  auto b = make_session();
  auto empty = make_session();
  ASSERT_TRUE(store().add_message(a.id, text_message("a1", 1)));
  ASSERT_TRUE(store().add_message(a.id, text_message("a2", 2, Role::Assistant)));
  ASSERT_TRUE(store().add_message(a.id, text_message("a3", 3)));
  ASSERT_TRUE(store().add_message(b.id, text_message("b1", 1)));
  // Rows the conversation cannot read: another role and content that is no JSON.
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('" + b.id +
       "', 'system', '[]', 2), ('" + b.id + "', 'user', 'not json', 3)");
  const std::vector<std::string> ids{a.id, b.id, empty.id, "no-such-session"};
  auto newest = store().newest_messages(ids, 2);
  ASSERT_TRUE(newest) << newest.error().message;
  // at() throws for an id without an entry, so this helper is only for sessions known to have a
  // readable message.
  auto texts = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& m : newest->at(id)) out.push_back(m.as_concat_text());
    return out;
  };
  // The newest comes first, and a1 lies beyond the depth of two.
  EXPECT_EQ(texts(a.id), (std::vector<std::string>{"a3", "a2"}));
  EXPECT_EQ(newest->at(a.id)[1].role, Role::Assistant);
  // The depth counts every stored row: b's two newest are the unreadable ones.
  EXPECT_FALSE(newest->contains(b.id));
  // At depth three b's window also reaches b1, the only one of its three rows that can be read.
  EXPECT_EQ(store().newest_messages(ids, 3)->at(b.id).size(), 1u);
  // A session without readable messages has no entry at all, rather than an empty list.
  EXPECT_FALSE(newest->contains(empty.id));
  EXPECT_TRUE(store().newest_messages({}, 2)->empty());
}

TEST_F(SessionQueriesTest, UsageLedgerCarriesForwardOlderTotals) {
  auto s = make_session();
  // The session row now has totals that no ledger row accounts for.
  exec("UPDATE sessions SET accumulated_input_tokens = 1000, accumulated_cost = 0.5");
  UsageEntry usage{.input_tokens = 10, .output_tokens = 5, .total_tokens = 15, .cost = 0.25,
                   .cost_source = std::string("estimated")};
  ASSERT_TRUE(store().add_usage(s.id, std::string("job"), conversation::Usage{.input_tokens = 10, .total_tokens = 15},
                                std::string("model-a"), usage));
  // The gap of 1000 tokens and 0.5 cost is written first, as a row without a model, and the new
  // entry follows. The ledger sums then match the session's totals.
  EXPECT_EQ(query("SELECT group_concat(COALESCE(model, '-') || ':' || input_tokens || ':' || COALESCE(cost, '-') || "
                  "':' || cost_source, ' ') FROM (SELECT * FROM usage_ledger ORDER BY id)"),
            "-:1000:0.5:carried_forward model-a:10:0.25:estimated");
  // The usage argument replaces the session's current counts, so its unset output becomes NULL.
  // The ledger entry is added to the accumulated ones instead: 1000 + 10 = 1010, unset + 5 = 5 and
  // 0.5 + 0.25 = 0.75.
  EXPECT_EQ(query("SELECT schedule_id || ' ' || input_tokens || ' ' || COALESCE(output_tokens, 'NULL') || ' ' || "
                  "accumulated_input_tokens || ' ' || accumulated_output_tokens || ' ' || accumulated_cost FROM "
                  "sessions"),
            "job 10 NULL 1010 5 0.75");
  // Once the ledger covers the totals nothing more is carried forward.
  ASSERT_TRUE(store().add_usage(s.id, std::nullopt, conversation::Usage{}, std::nullopt, UsageEntry{.is_compaction = true}));
  // Two rows from before plus this one make three, so an entry without tokens is recorded too.
  EXPECT_EQ(query("SELECT COUNT(*) || ' ' || SUM(is_compaction) FROM usage_ledger"), "3 1");
  // The schedule id is written on each of these calls, so passing nullopt clears the earlier
  // "job".
  EXPECT_EQ(query("SELECT COALESCE(schedule_id, 'NULL') FROM sessions"), "NULL");
}

TEST_F(SessionQueriesTest, TreeUsageSumsTheSessionAndEverySessionBelowIt) {
  auto root = make_session();
  auto child = make_session();
  auto grandchild = make_session();
  auto other = make_session();
  // Builds a chain from root over child to grandchild; the fourth session stays outside it.
  exec("UPDATE sessions SET parent_session_id = '" + root.id + "' WHERE id = '" + child.id + "'");
  exec("UPDATE sessions SET parent_session_id = '" + child.id + "' WHERE id = '" + grandchild.id + "'");
  // There is no WHERE clause, so the unrelated session gets the same numbers. Counting it by
  // mistake would give 40 total tokens instead of 30.
  exec("UPDATE sessions SET accumulated_total_tokens = 10, accumulated_input_tokens = 7, accumulated_cost = 0.25");
  exec("UPDATE sessions SET accumulated_output_tokens = 3 WHERE id = '" + grandchild.id + "'");

  auto usage = store().get_session_tree_usage(root.id);
  ASSERT_TRUE(usage) << usage.error().message;
  // Three sessions give 3 × 10 total, 3 × 7 input and 3 × 0.25 cost, while the output of 3 comes
  // from the grandchild alone. Counts with no recorded value sum to 0.
  EXPECT_EQ(*usage, (SessionTreeUsage{30, 21, 3, 0, 0, 0.75}));
  EXPECT_EQ(store().get_session_tree_usage(grandchild.id)->total_tokens, 10) << "a leaf is its own tree";
  // With nothing to sum the token counts are 0 but the cost is unset, which keeps "unknown" apart
  // from "free".
  EXPECT_EQ(*store().get_session_tree_usage("no-such-session"), (SessionTreeUsage{0, 0, 0, 0, 0, std::nullopt}))
      << "nothing to sum";
  (void)other;
}

// Each session counts the larger of its columns and its ledger sums; a cost only where
// one was recorded; a total beyond 32 bits is capped.
TEST_F(SessionQueriesTest, TreeUsageTakesTheLedgerWhereItSaysMore) {
  auto root = make_session();
  auto child = make_session();
  exec("UPDATE sessions SET parent_session_id = '" + root.id + "' WHERE id = '" + child.id + "'");
  // With the columns NULL the ledger is the only source of numbers.
  exec("UPDATE sessions SET accumulated_input_tokens = NULL, accumulated_output_tokens = NULL, "
       "accumulated_total_tokens = NULL, accumulated_cost = NULL");
  exec("INSERT INTO usage_ledger (session_id, created_timestamp, input_tokens, total_tokens) VALUES ('" + child.id +
       "', 1, 4, 6), ('" + child.id + "', 2, 5, 7)");
  // The child's ledger rows add up to 6 + 7 = 13 total and 4 + 5 = 9 input.
  EXPECT_EQ(*store().get_session_tree_usage(root.id), (SessionTreeUsage{13, 9, 0, 0, 0, std::nullopt}))
      << "no session of the tree has a cost";

  // The larger source is chosen for each count separately: the input now comes from the column,
  // 100 against 9, while the total stays at the ledger's 13. The cost joins the child's column,
  // 0.5, with the root's ledger row, 0.25.
  exec("UPDATE sessions SET accumulated_input_tokens = 100, accumulated_cost = 0.5 WHERE id = '" + child.id + "'");
  exec("INSERT INTO usage_ledger (session_id, created_timestamp, cost) VALUES ('" + root.id + "', 3, 0.25)");
  EXPECT_EQ(*store().get_session_tree_usage(root.id),
            (SessionTreeUsage{13, 100, 0, 0, 0, 0.75}));

  // Two sessions at this value add up to 4294967294, so the sum has to be formed in a wider type
  // before it is limited.
  exec("UPDATE sessions SET accumulated_input_tokens = 2147483647");
  EXPECT_EQ(store().get_session_tree_usage(root.id)->input_tokens, 2147483647);
}

}  // namespace
}  // namespace tovan::session::testing
