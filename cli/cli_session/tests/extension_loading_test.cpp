/*
 * Tests the background loading of a session's extensions, from the task that starts them to the
 * wait that reports on it. A session holds the handle of the loading task; the first wait takes
 * it, prints the failures and, in an interactive session, refreshes the completion cache. The
 * fixture replaces real loading with timed tasks where only the wait matters, while the later
 * tests run the real loading task, add extensions directly and refresh the cache from the provider
 * inventory.
 */
#include "tovan/cli_session/extension_loading.hpp"

#include <gmock/gmock.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/scoped_env/scoped_env.hpp>
#include <tovan/session/session_storage.hpp>

#include "session_test_support.hpp"

namespace tovan::cli_session::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ExtensionLoadingTest : public SessionFixture {
protected:
  // A loading task that finishes after `delay` with `failures`.
  ExtensionLoading loading(std::vector<ExtensionLoadFailure> failures, std::chrono::milliseconds delay = 0ms) {
    // The lambda captures nothing and takes its data as parameters, because those are kept in the
    // coroutine's frame. The lambda object itself is a temporary that is gone before the delay
    // ends, so captures would dangle.
    return async::spawn_joinable(
        runtime.executor(),
        [](std::vector<ExtensionLoadFailure> f, std::chrono::milliseconds d) -> async::Task<std::vector<ExtensionLoadFailure>> {
          co_await async::sleep_for(d);
          co_return f;
        }(std::move(failures), delay));
  }

  CliSession session_with(ExtensionLoading handle) {
    return make_session(provider::TovanMode::Auto,
                        [&](CliSessionOptions& o) { o.extension_loading = std::move(handle); });
  }

  // Blocks the test's own thread until the task is done, which relies on the runtime running the
  // task on another thread. The result stays in the handle for the wait to collect.
  void finish(CliSession& session) {
    ASSERT_TRUE(session.extension_loading);
    while (!session.extension_loading->finished()) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(ExtensionLoadingTest, FailuresArePrintedOnceWhateverTheTurnKindAndOnlyTheEditorsCacheIsRefreshed) {
  // Two notions of interactive are kept apart here: the session's setting varies and decides the
  // refresh, while the argument of the wait describes the turn. Failures are printed in a headless
  // turn as well.
  for (const bool interactive : {true, false}) {
    // Reset for each session, since the counter belongs to the fixture and would otherwise carry
    // the first round's refresh into the second.
    refreshes = 0;
    auto session = make_session(provider::TovanMode::Auto, [&](CliSessionOptions& o) {
      o.settings.interactive = interactive;
      o.extension_loading = loading({{"broken", Error("exit 1")}, {std::nullopt, Error("no store")}});
    });
    finish(session);
    ASSERT_TRUE(run(session.wait_for_extensions(false)));
    EXPECT_EQ(take_err(),
              "  \xE2\x9A\xA0 Failed to start extension 'broken' (exit 1), continuing without it\n"
              "    Hint: ask tovan to help debug the 'broken' extension\n"
              "  \xE2\x9A\xA0 Failed to start extensions (no store)\n");
    EXPECT_EQ(refreshes.load(), interactive ? 1 : 0)
        << "the line editor's cache is refreshed after loading, a headless run has none";
    // The first wait used up the handle, so even an interactive one returns at once and prints
    // nothing.
    ASSERT_TRUE(run(session.wait_for_extensions(true)));
    EXPECT_EQ(take_err(), "") << "a second wait has nothing to report";
  }
}

TEST_F(ExtensionLoadingTest, AListThatCouldNotBeStoredLoadsNothingAndSaysSo) {
  // The error arrives through the same handle as a normal load, as a failure without an extension
  // name, hence the general wording of the line.
  auto session = session_with(failed_extension_loading(runtime.executor(), Error("disk full")));
  ASSERT_TRUE(run(session.wait_for_extensions(false)));
  EXPECT_EQ(take_err(), "  \xE2\x9A\xA0 Failed to start extensions (disk full)\n");
}

TEST_F(ExtensionLoadingTest, WaitingAndReadyLinesOnlyForAnInteractiveWaitThatWaitedOrWasAnnounced) {
  struct Case {
    const char* what;
    bool finished_first;
    bool announced;
    bool interactive;
    const char* expected;
  };
  const char* waiting = "  \xE2\x8F\xB3 waiting for extensions to finish loading...\n";
  const char* ready = "  \xE2\x9C\x93 extensions ready\n";
  // The null entry stands for both lines, waiting then ready. An announced load that has already
  // finished prints only the ready line, which closes the earlier announcement, and a headless
  // wait prints neither.
  const Case cases[] = {
      {"finished, not announced", true, false, true, ""},
      {"finished, announced", true, true, true, ready},
      {"still loading", false, false, true, nullptr},
      {"still loading, headless", false, true, false, ""},
  };
  for (const auto& c : cases) {
    // The 200 ms delay keeps the task running when the wait begins; the finished cases are polled
    // to completion first, so they do not depend on timing.
    auto session = session_with(loading({}, c.finished_first ? 0ms : 200ms));
    if (c.finished_first) finish(session);
    session.loading_announced = c.announced;
    // Drops anything printed so far, so the comparison covers the wait alone.
    take_err();
    ASSERT_TRUE(run(session.wait_for_extensions(c.interactive))) << c.what;
    EXPECT_EQ(take_err(), c.expected ? std::string(c.expected) : std::string(waiting) + ready) << c.what;
    // The flag is cleared even by a headless wait that prints nothing, so a later turn does not
    // announce readiness again.
    EXPECT_FALSE(session.loading_announced) << c.what;
  }
}

TEST_F(ExtensionLoadingTest, ATaskWithoutAResultOrAFailedRefreshFailsTheWait) {
  // The long delay ensures that the abort, not a normal finish, ends the task, leaving the handle
  // without a result.
  auto cancelled = loading({}, 60s);
  cancelled.abort();
  auto session = session_with(std::move(cancelled));
  auto waited = run(session.wait_for_extensions(true));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "Extension loading task failed: task was cancelled");
  EXPECT_TRUE(run(session.wait_for_extensions(true))) << "the handle is gone after the first wait";
  // Throws away what the first session printed, as the check at the end must see only the second
  // session's output.
  take_err();

  auto refused = make_session(provider::TovanMode::Auto, [&](CliSessionOptions& o) {
    // The refresh runs because the session is interactive, even though the wait below is for a
    // headless turn.
    o.settings.interactive = true;
    o.extension_loading = loading({{"x", Error("e")}});
    o.services.refresh_completion_cache = [](auto, auto, auto) -> async::Task<Result<void>> {
      co_return fail("Provider not set");
    };
  });
  waited = run(refused.wait_for_extensions(false));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message(), "Provider not set");
  EXPECT_EQ(take_err(), "") << "the failures are dropped with the refresh error";
}

TEST_F(ExtensionLoadingTest, TheLoadingTaskListsFailuresInOrderAndRecordsWhatStarted) {
  auto session = make_session();
  // The path lies in the fixture's folder and names no program, so starting it fails. Such a
  // failure is returned in the list with the extension's name and does not fail the task.
  std::vector<extension::ExtensionConfig> configs = {
      extension::StdioExtension{.name = "missing", .cmd = (folder.path() / "no-such-server").string()},
  };
  auto failures = runtime.block_on(load_extensions_task(agent, std::move(configs), session_id));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "missing");
  EXPECT_FALSE(failures[0].error.message().empty());
  // The state records the extension that runs ("dev"), not the one that failed.
  auto stored_session = runtime.block_on(sessions->get_session(session_id, false)).value();
  auto recorded = agent::session_enabled_extensions(stored_session.extension_data);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->size(), 1u);
  EXPECT_EQ((*recorded)[0].name(), "dev");

  // A session the store does not know: the starts go on, the record fails, and that is
  // the one nameless failure.
  tovan::log_capture::LogCapture::get().take();
  failures = runtime.block_on(load_extensions_task(agent, {}, "no-such-session"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].name);
  auto logged = tovan::log_capture::LogCapture::get().take();
  // The log is turned into one string, so the check does not depend on which entry or field
  // carries the text.
  EXPECT_THAT(::testing::PrintToString(logged), HasSubstr("Failed to get session for bulk load: "));
  EXPECT_THAT(::testing::PrintToString(logged), HasSubstr("failed to load extensions: "));
}

TEST_F(ExtensionLoadingTest, AddingExtensionsStopsAtTheFirstFailureAndOtherwiseForgetsThePrompts) {
  auto session = make_session();
  // A seeded entry makes the invalidation visible: it must vanish on success and survive a
  // failure.
  session.completion_cache->prompts["dev"] = {"p"};
  ASSERT_TRUE(run(session.add_extensions({})));
  EXPECT_TRUE(session.completion_cache->prompts.empty()) << "an empty list still invalidates";

  session.completion_cache->prompts["dev"] = {"p"};
  auto added = run(session.add_extensions(
      {extension::StdioExtension{.name = "missing", .cmd = (folder.path() / "no-such-server").string()}}));
  ASSERT_FALSE(added);
  EXPECT_THAT(added.error().message(), ::testing::StartsWith("Failed to start extension: "));
  EXPECT_FALSE(session.completion_cache->prompts.empty()) << "a failure leaves the cache alone";
}

// The session's own refresh lists, besides the registry's models, those the provider
// inventory keeps in the session database.
TEST_F(ExtensionLoadingTest, TheSessionsRefreshAddsTheModelsTheInventoryKeeps) {
  // Directs the program's folders to the test's own, so the configuration and inventory do not
  // touch the user's files.
  scoped_env::ScopedEnv root{"TOVAN_PATH_ROOT", folder.path().string()};
  config::Config::install_global(config::Config::for_folder(folder.path() / "config", os::process_environment()));
  // The inventory works on the pool of the fixture's session storage, the same database the
  // session's refresh reads from.
  provider_registry::inventory::ProviderInventory inventory(
      [this]() -> Result<sqlite::ConnectionPool*> { return storage->pool().value(); });
  auto context = runtime.block_on(inventory.resolve_context("openai"));
  ASSERT_TRUE(context && *context);
  // Stored under the identity and key resolved for the provider, which the refresh must arrive at
  // too in order to find the entry. The model's made-up name cannot come from the registry, so
  // finding it proves the inventory was read.
  ASSERT_TRUE(inventory.store_refresh_result((*context)->identity, (*context)->inventory_key,
                                             {{"kept-in-the-inventory", "kept-in-the-inventory"}},
                                             std::chrono::system_clock::now()));

  // Emptying the service removes any replacement for the refresh, so the session falls back to its
  // own.
  auto session = make_session(provider::TovanMode::Auto,
                              [](CliSessionOptions& options) { options.services.refresh_completion_cache = {}; });
  ASSERT_TRUE(run(session.update_completion_cache()));
  const auto& openai = session.completion_cache->models.at("openai");
  EXPECT_THAT(openai, ::testing::Contains("kept-in-the-inventory"));
}

}  // namespace
}  // namespace tovan::cli_session::testing
