// Previews for one page of a session listing: 50 sessions of 2,000 messages each. The
// one-statement read of the page beside the earlier way, loading every session of the
// page with all its messages and scanning the newest.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tovan/acp/last_message_snippets.hpp"
#include "tovan/acp/session_list.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/connection.hpp"

namespace {

using namespace tovan;

// Compares two ways of filling in the previews for a page of sessions held in one SQLite store.
// The first call to fixture() creates the store, inserts the rows and loads the page, and both
// benchmarks then share the result, so setup stays outside the timed loops. Each pass works on a
// fresh copy of the page, so a snippet written in one pass is not there in the next.
constexpr int kSessions = 50;

struct Fixture {
  os::TempFolder folder;
  std::shared_ptr<session::SessionStorage> store;
  std::vector<session_record::Session> page;
};

// Any setup failure aborts, since no benchmark state is at hand to report it to. The object is
// never deleted, so the reference stays valid until the process ends.
Fixture& fixture() {
  static Fixture* f = [] {
    auto folder = os::TempFolder::create();
    if (!folder) std::abort();
    auto* fx = new Fixture{std::move(*folder), nullptr, {}};
    fx->store = *session::SessionStorage::create(fx->folder.path());
    if (!fx->store->pool()) std::abort();
    auto c = sqlite::Connection::open(fx->store->database_path(), {});
    if (!c) std::abort();
    // The counts here go with kSessions: raising that constant alone would ask for sessions never
    // inserted. Message i belongs to session 1 + i / 2000, so 0 to 1999 go to session 1 and 99999
    // goes to session 50. Odd numbers are assistant messages, so each session ends with one.
    const std::string sql =
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
        "INSERT INTO sessions (id, name, working_dir) SELECT printf('20260101_%d', i), 'Session ' || i, '/work' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json) "
        "SELECT 'm' || i, printf('20260101_%d', 1 + i / 2000), CASE WHEN i % 2 THEN 'assistant' ELSE 'user' END, "
        "'[{\"type\":\"text\",\"text\":\"message ' || i || ' about the build pipeline and the tests it runs\"}]', "
        "1767225600 + i, '{\"userVisible\":true,\"agentVisible\":true}' FROM n;"
        "COMMIT;";
    if (!(*c)->execute_batch(sql)) std::abort();
    for (int i = 1; i <= kSessions; ++i) {
      auto s = fx->store->get_session("20260101_" + std::to_string(i), false);
      if (!s) std::abort();
      fx->page.push_back(std::move(*s));
    }
    return fx;
  }();
  return *f;
}

void BM_PageSnippetsOneStatement(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state) {
    auto page = fx.page;
    if (!acp::server::attach_last_message_snippets(*fx.store, page)) state.SkipWithError("store failed");
    if (!page.back().last_message_snippet) state.SkipWithError("no snippet");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageSnippetsOneStatement)->Unit(benchmark::kMillisecond);

void BM_PageSnippetsLoadingEverySession(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state) {
    auto page = fx.page;
    for (auto& s : page) {
      auto full = fx.store->get_session(s.id, true);
      if (!full || !full->conversation) {
        state.SkipWithError("store failed");
        break;
      }
      const auto& messages = *full->conversation;
      // Taking the smaller count keeps the index below from wrapping on a short or empty
      // conversation. With 2,000 messages, i = 0 reads index 1999, the newest.
      const std::size_t scanned = std::min(messages.size(), acp::server::kSnippetDepth);
      for (std::size_t i = 0; i < scanned; ++i) {
        if (auto text = acp::server::snippet_from_message(messages[messages.size() - 1 - i])) {
          s.last_message_snippet = std::move(text);
          break;
        }
      }
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PageSnippetsLoadingEverySession)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
