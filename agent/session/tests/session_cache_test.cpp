// A session read without its messages is answered from the store's cache while nothing
// changed; these cases change what such a read gives in every way the program can (this
// store, another connection, another process) and compare the next read with what a
// store that never read the session finds.

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "store_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::session::testing {
namespace {

using SessionCacheTest = StoreTest;

// The session's own row as one comparable text.
std::string row_fields(const Result<session_record::Session>& s) {
  if (!s) {
    return "error: " + s.error().message;
  }
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", s->name, s->user_set_name, s->usage.total_tokens.value_or(-1),
                     s->accumulated_usage.input_tokens.value_or(-1), s->extension_data.dump(),
                     s->updated_at.time_since_epoch().count(), s->project_id.value_or("-"));
}

// What a read without messages yields, as one comparable text.
std::string summary(const Result<session_record::Session>& s) {
  if (!s) {
    return "error: " + s.error().message;
  }
  return fmt::format("{}|{}|{}|{}|{}", s->name, s->user_set_name, s->message_count,
                     s->last_message_at ? s->last_message_at->time_since_epoch().count() : -1, row_fields(s));
}

TEST_F(SessionCacheTest, EveryWriteIsSeenByTheNextRead) {
  struct Case {
    const char* what;
    std::function<void(SessionCacheTest&, const std::string&)> write;
    std::string expected_part;  // in the summary after the write
  };
  const std::vector<Case> cases = {
      {"renamed through this store",
       [](SessionCacheTest& t, const std::string& id) {
         SessionUpdate u;
         u.session_id = id;
         u.name = "Renamed here";
         u.user_set_name = true;
         ASSERT_TRUE(t.store().apply_update(u));
       },
       "Renamed here|true"},
      {"message appended by this store",
       [](SessionCacheTest& t, const std::string& id) {
         ASSERT_TRUE(t.store().add_message(id, text_message("more", 2'000'000)));
       },
       "|2|2000000|"},
      {"usage recorded by this store",
       [](SessionCacheTest& t, const std::string& id) {
         ASSERT_TRUE(t.store().add_usage(id, std::nullopt, conversation::Usage{.total_tokens = 42}, std::nullopt,
                                         UsageEntry{.input_tokens = 7}));
       },
       "|42|"},
      {"row changed by another connection",
       [](SessionCacheTest& t, const std::string& id) {
         t.exec("UPDATE sessions SET name = 'Side', project_id = 'p1' WHERE id = '" + id + "'");
       },
       "Side|"},
      {"message removed by another connection",
       [](SessionCacheTest& t, const std::string& id) {
         t.exec("DELETE FROM messages WHERE session_id = '" + id + "'");
       },
       "|0|-1|"},
      {"session deleted by another connection",
       [](SessionCacheTest& t, const std::string& id) {
         t.exec("DELETE FROM messages WHERE session_id = '" + id + "'; DELETE FROM sessions WHERE id = '" + id +
                "'");
       },
       "error: Session not found"},
      {"message appended by another process",
       [](SessionCacheTest& t, const std::string& id) {
         os::SpawnOptions o;
         o.argv = {SESSION_APPEND_HELPER, t.data_dir().string(), id, "other", "1"};
         o.stderr_mode = os::Stdio::Inherit;
         auto child = os::ChildProcess::spawn(o);
         ASSERT_TRUE(child) << child.error().display();
         auto status = child->wait();
         ASSERT_TRUE(status);
         ASSERT_TRUE(status->success()) << status->describe();
       },
       "|2|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = make_session("Before");
    ASSERT_TRUE(store().add_message(s.id, text_message("hi", 1'000'000)));
    const auto before = summary(store().get_session(s.id, false));
    ASSERT_EQ(summary(store().get_session(s.id, false)), before);  // now from the cache
    c.write(*this, s.id);
    // The row alone, read before and after the counted read has filled the cache again.
    const auto row_after = row_fields(store().get_session_record(s.id));
    const auto after = summary(store().get_session(s.id, false));
    EXPECT_EQ(row_after, row_fields(store().get_session(s.id, false)));
    EXPECT_EQ(row_after, row_fields(store().get_session_record(s.id)));
    EXPECT_NE(after, before);
    EXPECT_NE(after.find(c.expected_part), std::string::npos) << after;
    auto fresh = open_store();
    EXPECT_EQ(after, summary(fresh->get_session(s.id, false)));
    EXPECT_EQ(summary(store().get_session(s.id, false)), after);
  }
}

// The handle answers from the cache on the caller from an idle connection: the answer
// still follows a write of another connection and one of its own.
TEST_F(SessionCacheTest, TheManagerAnswersFromTheCacheOnlyWhileItHolds) {
  async::Runtime runtime;
  SessionManager manager(open_store());
  auto names = runtime.block_on([&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto created = co_await manager.create_session("/w", "first", session_record::SessionType::User, provider::TovanMode::Auto);
    EXPECT_TRUE(created);
    if (!created) {
      co_return seen;
    }
    auto read = [&]() -> Task<void> {
      auto s = co_await manager.get_session(created->id, false);
      seen.push_back(s ? s->name : s.error().message);
    };
    co_await read();
    co_await read();
    exec("UPDATE sessions SET name = 'side' WHERE id = '" + created->id + "'");
    co_await read();
    EXPECT_TRUE(co_await manager.update_session(created->id).system_generated_name("own").apply());
    co_await read();
    co_await read();
    co_return seen;
  }());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "first", "side", "own", "own"}));
}

}  // namespace
}  // namespace tovan::session::testing
