// Refresh plans of the model inventory against the real registry: the skip reasons and
// their order, the claim a started refresh holds on its key, a failed plan handing its
// keys back, and the identity check before a fetch.
#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/inventory.hpp"
#include "tovan/sqlite/connection_pool.hpp"

namespace tovan::provider_registry::inventory {
namespace {

using scoped_env::ScopedEnv;

// A provider whose model listing fails with `error`.
struct RefusingLister final : provider::Provider {
  explicit RefusingLister(provider::ProviderError e) : error(std::move(e)) {}
  provider::ProviderError error;
  // Matches the provider the plans below are made for.
  std::string_view get_name() const override { return "anthropic"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>,
      std::vector<provider::ToolDefinition>) override {
    co_return std::unexpected(error);
  }
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override {
    co_return std::unexpected(error);
  }
};

// Gives each test a fresh registry and its own database, plus helpers that run a plan and read the
// stored rows back as text.
struct RefreshPlanTest : ::testing::Test {
  void SetUp() override {
    init::reset_registry();
    // The file is named after the running test, so tests do not see each other's rows.
    const auto file =
        testing::root() / ("plan-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
    sqlite::OpenOptions open;
    // SQLite leaves foreign keys unenforced unless the connection turns them on.
    open.pragmas = {{"foreign_keys", "ON"}};
    db = std::make_shared<sqlite::ConnectionPool>(file, open, sqlite::PoolOptions{});
    auto c = db->acquire();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(create_tables(**c).has_value());
  }
  void TearDown() override { init::reset_registry(); }

  ProviderInventory inventory() {
    // The closure owns a share of the pool, so the raw pointer it returns stays valid as long as
    // the inventory keeps the closure.
    return ProviderInventory([db = db]() -> Result<sqlite::ConnectionPool*> { return db.get(); });
  }
  bool execute(const std::string& sql) {
    auto c = db->acquire();
    auto stmt = (*c)->prepare(sql);
    return (*stmt)->execute().has_value();
  }
  // Returns the first column of the first row. No row, a NULL and a failed read all give nullopt,
  // so a caller cannot tell them apart.
  std::optional<std::string> text(const std::string& sql) {
    auto c = db->acquire();
    auto stmt = (*c)->prepare(sql);
    auto has = (*stmt)->step();
    if (!has || !*has) return std::nullopt;
    auto v = (*stmt)->row().get<std::optional<std::string>>(0);
    return v ? *v : std::nullopt;
  }
  // Runs refresh_entry to its end. A failed plan is recorded as a test failure and comes back
  // empty, so the size checks that follow stop the test before it indexes `started`.
  RefreshPlan plan(const ProviderInventory& inv, std::vector<std::string> names) {
    auto p = runtime.block_on(inv.refresh_entry(std::move(names)));
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return p ? *p : RefreshPlan{};
  }
  // Flattens the skipped targets to name and reason text, keeping their order, so that one
  // comparison covers all of them.
  static std::vector<std::pair<std::string, std::string_view>> skips(const RefreshPlan& p) {
    std::vector<std::pair<std::string, std::string_view>> out;
    for (const auto& s : p.skipped) out.emplace_back(s.name, skip_reason_text(s.reason));
    return out;
  }

  // Members are initialised before SetUp runs, so both variables are in place when the registry is
  // reset and later used.
  ScopedEnv anthropic_key{"ANTHROPIC_API_KEY", "sk-ant"};
  ScopedEnv google_key{"GOOGLE_API_KEY", std::nullopt};
  std::shared_ptr<sqlite::ConnectionPool> db;
  async::Runtime runtime;
};

TEST_F(RefreshPlanTest, TargetsAreSortedOnceAndSkippedForTheirReason) {
  auto inv = inventory();
  // Five names, out of order and with "avian" twice, give four targets: one started and three
  // skipped.
  auto p = plan(inv, {"zzz-unknown", "google", "avian", "anthropic", "avian"});
  ASSERT_EQ(p.started.size(), 1u);
  EXPECT_EQ(p.started[0].name, "anthropic");
  EXPECT_EQ(p.started[0].inventory_key, inventory_key(p.started[0].identity));
  // Avian has no refresh at all, whatever its settings; Google has no key.
  const std::vector<std::pair<std::string, std::string_view>> wanted = {
      {"avian", "does_not_support_refresh"}, {"google", "not_configured"}, {"zzz-unknown", "unknown_provider"}};
  EXPECT_EQ(skips(p), wanted);
  // The attempt is on record before any fetch.
  const auto key = p.started[0].inventory_key;
  // True only if the row exists and its attempt time is not NULL.
  EXPECT_TRUE(text("SELECT last_refresh_attempt_at FROM provider_inventory_entries WHERE inventory_key = '" + key + "'"));
  // Takes over the claim of the started refresh and gives it up when the test ends.
  auto claim = inv.guard(p.started[0]);
}

TEST_F(RefreshPlanTest, AStartedRefreshHoldsItsKeyUntilItsGuardLetsGo) {
  auto inv = inventory();
  auto first = plan(inv, {"anthropic"});
  ASSERT_EQ(first.started.size(), 1u);
  const auto key = first.started[0].inventory_key;
  const auto attempt_sql = "SELECT last_refresh_attempt_at FROM provider_inventory_entries WHERE inventory_key = '" + key + "'";
  const auto attempted = text(attempt_sql);
  // Held in an optional so that the guard can be destroyed in mid-test, separately from its
  // release.
  std::optional<InventoryRefreshGuard> claim(inv.guard(first.started[0]));

  // A copy of the inventory shares the claim; the skipped plan writes nothing.
  auto copy = inv;
  auto busy = plan(copy, {"anthropic"});
  EXPECT_TRUE(busy.started.empty());
  EXPECT_EQ(skips(busy), (std::vector<std::pair<std::string, std::string_view>>{{"anthropic", "already_refreshing"}}));
  // An unchanged attempt time shows that the skipped plan did not touch the row.
  EXPECT_EQ(text(attempt_sql), attempted);

  // Released early, then destroyed after a newer plan claimed the key: that claim stays.
  claim->release();
  auto newer = plan(inv, {"anthropic"});
  ASSERT_EQ(newer.started.size(), 1u);
  auto newer_claim = inv.guard(newer.started[0]);
  claim.reset();
  // If destroying the released guard had cleared the key once more, this plan would start instead
  // of finding it busy.
  EXPECT_EQ(skips(plan(inv, {"anthropic"})),
            (std::vector<std::pair<std::string, std::string_view>>{{"anthropic", "already_refreshing"}}));
}

TEST_F(RefreshPlanTest, AFailedPlanHandsBackEveryKeyItReserved) {
  // Overrides the fixture's unset key for this test, so that both providers are eligible and the
  // plan has two keys to reserve.
  ScopedEnv google("GOOGLE_API_KEY", "g-key");
  auto inv = inventory();
  // The attempt of the first target cannot be written: the plan fails, nothing stays reserved.
  ASSERT_TRUE(execute("CREATE TRIGGER refuse BEFORE INSERT ON provider_inventory_entries "
                      "WHEN NEW.provider_id = 'google' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto failed = runtime.block_on(inv.refresh_entry({"anthropic", "google"}));
  ASSERT_FALSE(failed.has_value());
  ASSERT_TRUE(execute("DROP TRIGGER refuse"));
  auto again = plan(inv, {"anthropic", "google"});
  // A key still reserved from the failed plan would be skipped as already_refreshing, and fewer
  // than two would start.
  EXPECT_EQ(again.started.size(), 2u) << "no key left in flight";
}

TEST_F(RefreshPlanTest, AChangedKeyFailsTheRefreshAndKeepsTheOldList) {
  auto inv = inventory();
  auto p = plan(inv, {"anthropic"});
  ASSERT_EQ(p.started.size(), 1u);
  const auto job = p.started[0];
  // Puts a list under the key first, so there is something that the failed refresh could wrongly
  // remove.
  ASSERT_TRUE(inv.store_refresh_result(job.identity, job.inventory_key, {{"claude-kept", "claude-kept"}}, SystemTime{})
                  .has_value());
  {
    // The identity depends on the API key, so the job planned with the old one no longer matches.
    // The inner scope restores the old key afterwards.
    ScopedEnv changed("ANTHROPIC_API_KEY", "sk-other");
    auto same = runtime.block_on(inv.ensure_identity_unchanged(job));
    ASSERT_FALSE(same.has_value());
    EXPECT_EQ(same.error().message(), "provider inventory identity changed before refresh completed");
    Result<ProviderPtr> no_provider = std::unexpected(Error("not used"));
    // The provider is already an error here, so no listing takes place and its message is what
    // gets recorded. The guard is moved into the call, which ends the claim with it.
    runtime.block_on(inv.finish_refresh(job, std::move(no_provider), "test", inv.guard(job)));
  }
  // The error is filed under the key of the planned job, not under one derived from the changed
  // setting.
  EXPECT_EQ(text("SELECT last_refresh_error FROM provider_inventory_entries WHERE inventory_key = '" +
                 job.inventory_key + "'"),
            "not used");
  EXPECT_EQ(text("SELECT model_id FROM provider_inventory_models WHERE inventory_key = '" + job.inventory_key + "'"),
            "claude-kept");
  // With the old API key back, this is the same inventory key as before, so it can start only if
  // the claim was given up.
  EXPECT_EQ(plan(inv, {"anthropic"}).started.size(), 1u) << "the guard let go";
}

TEST(InventoryStaleness, ADayExactlyIsStillFresh) {
  const auto updated = *parse_rfc3339("2026-05-01T10:00:00Z");
  ProviderInventoryEntry e;
  // An entry that was never updated needs a refresh whatever the time is.
  EXPECT_TRUE(needs_refresh(e, updated));
  e.last_updated_at = updated;
  // The limit itself still counts as fresh; one nanosecond more, as in the next check, makes the
  // entry stale.
  EXPECT_FALSE(needs_refresh(e, updated + kInventoryStaleAfter));
  EXPECT_TRUE(needs_refresh(e, updated + kInventoryStaleAfter + std::chrono::nanoseconds(1)));
}

TEST_F(RefreshPlanTest, AFailedListingIsStoredAsTheErrorsDisplayText) {
  using provider::ProviderError;
  struct Case {
    ProviderError error;
    const char* stored;
  };
  // The prefix comes from the kind of error and is added even when the message already starts with
  // similar words, so the first case reads "Server error: Server error (500 ...". An empty message
  // leaves the prefix with its trailing space.
  const Case cases[] = {
      {ProviderError::server_error("Server error (500 Internal Server Error) at http://h/v1/models: boom"),
       "Server error: Server error (500 Internal Server Error) at http://h/v1/models: boom"},
      {ProviderError::request_failed("Request failed with status 409 at /v1/models: x"),
       "Request failed: Request failed with status 409 at /v1/models: x"},
      {ProviderError::server_error("upstream broke"), "Server error: upstream broke"},
      {ProviderError::request_failed("Bad request (400): x"), "Request failed: Bad request (400): x"},
      {ProviderError::endpoint_not_found("Endpoint not found"), "Endpoint not found (404): Endpoint not found"},
      {ProviderError::server_error(""), "Server error: "},
  };
  auto inv = inventory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each round plans the same key again, which works because finish_refresh let go of the claim
    // in the round before.
    auto p = plan(inv, {"anthropic"});
    ASSERT_EQ(p.started.size(), 1u);
    const auto job = p.started[0];
    Result<ProviderPtr> lister = ProviderPtr(std::make_shared<RefusingLister>(c.error));
    auto outcome = runtime.block_on(inv.finish_refresh(job, std::move(lister), "", inv.guard(job)));
    // The returned outcome and the stored row have to carry the same text.
    EXPECT_EQ(outcome.refresh_error, c.stored);
    EXPECT_EQ(text("SELECT last_refresh_error FROM provider_inventory_entries WHERE inventory_key = '" +
                   job.inventory_key + "'"),
              c.stored);
  }
}

}  // namespace
}  // namespace tovan::provider_registry::inventory
