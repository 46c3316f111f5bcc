// The session store on a database of 10,000 sessions and 1,000,000 messages: the first
// listing page, a page by cursor, a search for a term no message holds, loading a
// session of 10,000 messages, and appends beside a bare SQLite insert loop.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tovan/os/temp_file.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/connection.hpp"

namespace {

using namespace tovan;

// Builds one large SQLite database in a temporary folder and times listing, searching, loading and
// appending through SessionStorage, with a raw insert for comparison. fixture() does the building
// on its first call and hands the same database to each benchmark. The two insert benchmarks leave
// their rows behind, so sessions 20260101_2 and 20260101_3 grow during a run. They stay away from
// big_session, whose exact message count the load benchmark checks.
constexpr int big_session_messages = 10'000;
// The id and the count above are also written out in the fixture's SQL, so they must be changed
// together.
constexpr const char* big_session = "20260101_1";

struct Fixture {
  os::TempFolder folder;
  std::shared_ptr<session::SessionStorage> store;
};

// Built once per run: the schema through the store, the rows in bulk through SQL.
Fixture& fixture() {
  static Fixture* f = [] {
    auto folder = os::TempFolder::create();
    if (!folder) {
      std::fprintf(stderr, "no temporary folder\n");
      std::abort();
    }
    auto* fx = new Fixture{std::move(*folder), nullptr};
    fx->store = *session::SessionStorage::create(fx->folder.path());
    // This comes before the raw connection because the SQL below only inserts; the tables have to
    // exist by then.
    if (!fx->store->pool()) {
      std::abort();
    }
    sqlite::OpenOptions o;
    o.pragmas = {{"journal_mode", "WAL"}};
    auto c = sqlite::Connection::open(fx->store->database_path(), o);
    // A single transaction spares a commit per row. The last insert picks its session with 2 + (i
    // % 9999): i = 9998 gives 10000 and i = 9999 gives 2, so it never touches session 1, and the
    // other 9,999 sessions receive 99 or 100 messages each.
    auto sql = std::string(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO sessions (id, name, working_dir, updated_at) "
        "SELECT printf('20260101_%d', i), 'Session ' || i, '/work/p' || (i % 50), "
        "datetime(1767225600 + i * 60, 'unixepoch') FROM n;"
        // The big session first, then the rest spread evenly over the other sessions.
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json) "
        "SELECT 'm' || i, '20260101_1', CASE WHEN i % 2 THEN 'user' ELSE 'assistant' END, "
        "'[{\"type\":\"text\",\"text\":\"message ' || i || ' about the build pipeline and its tests\"}]', "
        "1767225600 + i, '{\"userVisible\":true,\"agentVisible\":true}' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 990000) "
        "INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json) "
        "SELECT 'x' || i, printf('20260101_%d', 2 + (i % 9999)), CASE WHEN i % 2 THEN 'user' ELSE 'assistant' END, "
        "'[{\"type\":\"text\",\"text\":\"reply ' || i || ' with some ordinary words in it\"}]', "
        "1767225600 + i, '{\"userVisible\":true,\"agentVisible\":true}' FROM n;"
        "COMMIT;");
    if (!c || !(*c)->execute_batch(sql)) {
      std::fprintf(stderr, "fixture failed\n");
      std::abort();
    }
    return fx;
  }();
  return *f;
}

void check(bool ok, benchmark::State& state) {
  if (!ok) {
    state.SkipWithError("store operation failed");
  }
}

void BM_FirstListingPage(benchmark::State& state) {
  auto& store = *fixture().store;
  session::SessionListFilter filter;
  filter.limit = 50;
  for (auto _ : state) {
    auto page = store.list_sessions_filtered(filter);
    // With 10,000 sessions stored, a shorter page means the listing went wrong; page is tested
    // first so that a failed call is not dereferenced.
    check(page && page->size() == 50, state);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_FirstListingPage)->Unit(benchmark::kMillisecond);

void BM_PageByCursor(benchmark::State& state) {
  auto& store = *fixture().store;
  session::SessionListFilter filter;
  // An untimed listing finds the starting point: index 4999 is the last of 5,000 rows, so the
  // cursor taken from it puts the timed page halfway through the sessions. The limit has to drop
  // back to 50 before the loop.
  filter.limit = 5000;
  auto all = store.list_sessions_filtered(filter);
  const auto& middle = all->at(4999);
  filter.limit = 50;
  // The dereference relies on the session having messages, which the fixture gives to each one.
  filter.cursor = session::SessionListCursor{middle.id, tovan::SystemTime(*middle.last_message_at)};
  for (auto _ : state) {
    auto page = store.list_sessions_filtered(filter);
    check(page && page->size() == 50, state);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageByCursor)->Unit(benchmark::kMillisecond);

void BM_SearchAbsentTerm(benchmark::State& state) {
  auto& store = *fixture().store;
  session::SessionListFilter filter;
  filter.limit = 50;
  // The term occurs in none of the texts the fixture or the append benchmarks write, so the search
  // cannot fill a page and stop early; an empty page is the right answer.
  filter.search = "zqxjv";
  for (auto _ : state) {
    auto page = store.list_sessions_filtered(filter);
    check(page && page->empty(), state);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchAbsentTerm)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadLargeSession(benchmark::State& state) {
  auto& store = *fixture().store;
  for (auto _ : state) {
    // The second argument asks for the messages too, which the check on the next line needs.
    auto s = store.get_session(big_session, true);
    check(s && s->conversation->size() == big_session_messages, state);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LoadLargeSession)->Unit(benchmark::kMillisecond);

void BM_AppendMessage(benchmark::State& state) {
  auto& store = *fixture().store;
  conversation::Message m;
  m.created = 1767225600;
  m.content.push_back(conversation::text_content("an appended message with a few words"));
  for (auto _ : state) {
    check(store.add_message("20260101_2", m).has_value(), state);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendMessage)->Unit(benchmark::kMicrosecond);

// The floor: one autocommit INSERT per message with a cached statement, same file.
void BM_BareSqliteInsert(benchmark::State& state) {
  sqlite::OpenOptions o;
  // SQLite by default enforces foreign keys only on connections that switch them on, so without
  // this the inserts would skip that work.
  o.pragmas = {{"journal_mode", "WAL"}, {"foreign_keys", "ON"}};
  auto c = sqlite::Connection::open(fixture().store->database_path(), o);
  for (auto _ : state) {
    auto stmt = (*c)->prepare(
        "INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    // The chain stops at the first failure, so nothing is bound to a statement that was not
    // prepared or run with missing values. The six values follow the column order, and the text
    // equals the one BM_AppendMessage stores.
    bool ok = stmt && (*stmt)->bind_all("bare", "20260101_3", "user",
                                        R"([{"type":"text","text":"an appended message with a few words"}])",
                                        std::int64_t{1767225600}, R"({"userVisible":true,"agentVisible":true})") &&
              (*stmt)->execute();
    check(ok, state);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSqliteInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
