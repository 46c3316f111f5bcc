/*
 * Exercises the model inventory against a real SQLite file, from table creation through refresh
 * bookkeeping to reading entries back through the provider registry. Each test gets its own
 * database, named after the test, and a freshly reset registry. The tests drive the refresh calls
 * in their working order: begin, store or record a failure, end. Asynchronous reads are run to
 * completion on the fixture's runtime. Environment variables and stub programs decide which
 * providers can be identified.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/providers/init.hpp"
#include "tovan/providers/inventory.hpp"
#include "tovan/sqlite/connection_pool.hpp"

namespace tovan::providers::inventory {
namespace {

using testing::ScopedEnv;

struct InventoryTest : ::testing::Test {
  void SetUp() override {
    init::reset_registry();
    const auto file = testing::root() / ("inv-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
    sqlite::OpenOptions open;
    // SQLite leaves foreign keys unenforced on a connection unless told otherwise, and the cascade
    // test depends on them.
    open.pragmas = {{"foreign_keys", "ON"}};
    db = std::make_shared<sqlite::ConnectionPool>(file, open, sqlite::PoolOptions{});
    {
      // The inner scope gives the connection back to the pool before the test body asks for one.
      auto c = db->acquire();
      ASSERT_TRUE(c.has_value());
      ASSERT_TRUE(create_tables(**c).has_value());
    }
    // The lambda holds its own shared pointer, so the raw pool pointer it returns stays valid for
    // as long as any copy of the source lives.
    storage = [db = db]() -> Result<sqlite::ConnectionPool*> { return db.get(); };
  }
  void TearDown() override { init::reset_registry(); }

  std::int64_t scalar(const std::string& sql) {
    auto c = db->acquire();
    auto stmt = (*c)->prepare(sql);
    return (*stmt)->scalar<std::int64_t>().value();
  }
  bool execute(const std::string& sql) {
    auto c = db->acquire();
    auto stmt = (*c)->prepare(sql);
    return (*stmt)->execute().has_value();
  }
  template <class T>
  T run(provider::Task<T> t) {
    return runtime.block_on(std::move(t));
  }

  // Members are destroyed in reverse order, so the runtime goes before the pool that its tasks
  // use.
  std::shared_ptr<sqlite::ConnectionPool> db;
  PoolSource storage;
  async::Runtime runtime;
};

TEST_F(InventoryTest, TablesAreCreatedOnceAndCascade) {
  {
    auto c = db->acquire();
    ASSERT_TRUE(create_tables(**c).has_value());
    ASSERT_TRUE(create_tables(**c).has_value());
  }
  // Three means two tables and one index. The second condition leaves out the indexes SQLite makes
  // by itself for keys, whose names start with "sqlite_" and also contain the table name.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name LIKE '%provider_inventory%' AND name NOT LIKE 'sqlite_%'"), 3);

  ProviderInventory inv(storage);
  InventoryIdentity id{"p", "f", {}, {}};
  const auto key = inventory_key(id);
  ASSERT_TRUE(inv.store_refresh_result(id, key, {{"m1", "M1", std::nullopt, 5, true, true}}, SystemTime{}).has_value());
  // The stored model already holds ordinal 0 under this key, so a second row with the same pair
  // must be refused.
  EXPECT_FALSE(execute("INSERT INTO provider_inventory_models (inventory_key, ordinal, model_id, name) VALUES ('" + key +
                       "', 0, 'x', 'x')"));  // the primary key holds
  // Only the parent row is deleted; the model count falling to 0 shows that the foreign key
  // removed the child.
  EXPECT_TRUE(execute("DELETE FROM provider_inventory_entries"));
  EXPECT_EQ(scalar("SELECT count(*) FROM provider_inventory_models"), 0);
}

// Two providers with the same family and inputs share one key and so one stored inventory,
// whatever their ids. A changed secret gives a new key, so models listed for one credential are
// not shown for another.
TEST_F(InventoryTest, KeyIsTheDigestOfFamilyAndInputs) {
  InventoryIdentity a{"x", "openai", {{"host", "h"}}, {}};
  InventoryIdentity b = a;
  b.provider_id = "y";
  EXPECT_EQ(inventory_key(a), inventory_key(b));  // the id is not part of the key
  EXPECT_EQ(inventory_key(a).size(), 64u);
  b.secret_inputs["api_key"] = "k";
  EXPECT_NE(inventory_key(a), inventory_key(b));
  // sha256 of {"provider_family":"f","public_inputs":{},"secret_inputs":{}}
  EXPECT_EQ(inventory_key({"", "f", {}, {}}), "bf9cf3ee77b45912ea71e30c2146c93ccd3e72b1274b74be6f8b5910e3b03572")
      << "digest of the compact JSON text";
}

TEST_F(InventoryTest, RoundTripThroughTheRegistry) {
  ScopedEnv key("AVIAN_API_KEY", "sk");
  ProviderInventory inv(storage);
  auto entry = run(init::get_from_registry("avian"));
  ASSERT_TRUE(entry.has_value());
  // The key is computed from the identity the registry itself resolves, so the rows written below
  // are the ones a lookup of "avian" will read.
  auto id = (*entry->inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value());
  const auto k = inventory_key(*id);

  // A known provider that was never refreshed still yields an entry, only an empty one; an absent
  // entry is kept for names the registry does not know.
  auto never = run(inv.entry_for_provider("avian"));
  ASSERT_TRUE(never.has_value() && never->has_value());
  EXPECT_TRUE((*never)->models.empty());
  EXPECT_FALSE((*never)->last_updated_at.has_value());

  // The first call takes the key and the second is turned away with false, which is an ordinary
  // answer and not an error. The entry reports refreshing until the key is released by
  // end_refresh.
  ASSERT_EQ(inv.begin_refresh(*id, k), true);
  EXPECT_EQ(inv.begin_refresh(*id, k), false);
  EXPECT_TRUE((*run(inv.entry_for_provider("avian")))->refreshing);
  const auto when = *parse_rfc3339("2026-05-01T10:00:00Z");
  ASSERT_TRUE(inv.store_refresh_result(*id, k,
                                       {{"a", "A", "fam", 1000, std::nullopt, true}, {"b", "B", std::nullopt, std::nullopt, false, false}},
                                       when)
                  .has_value());
  inv.end_refresh(k);
  ASSERT_TRUE(inv.record_refresh_failure(*id, k, "boom").has_value());

  // The unknown id is dropped without an error and the repeated one is merged, so three requested
  // ids give one entry.
  auto got = run(inv.entries_for_providers({"zzz-unknown", "avian", "avian"}));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  const auto& e = got->front();
  EXPECT_EQ(e.provider_id, "avian");
  EXPECT_EQ(e.inventory_key, k);
  ASSERT_EQ(e.models.size(), 2u);
  EXPECT_EQ(e.models[0], (InventoryModel{"a", "A", "fam", 1000, std::nullopt, true}));
  EXPECT_EQ(e.models[1].reasoning, false);
  // A failure after a success adds its error text but keeps the models and the time of the last
  // good refresh.
  EXPECT_EQ(e.last_updated_at, when);  // kept by the failure
  EXPECT_EQ(e.last_refresh_error, "boom");
  EXPECT_FALSE(e.refreshing);
}

// A refresh that cannot be recorded as started must not leave its key taken.
TEST_F(InventoryTest, AFailedStartHandsTheKeyBack) {
  ProviderInventory inv(storage);
  const InventoryIdentity id{"avian", "openai_compatible", {}, {}};
  const auto k = inventory_key(id);
  // Renaming the table makes the database write in begin_refresh fail after the test has a valid
  // key; renaming it back lets the second attempt succeed if the key was released.
  ASSERT_TRUE(execute("ALTER TABLE provider_inventory_entries RENAME TO hidden_entries"));
  EXPECT_FALSE(inv.begin_refresh(id, k).has_value());
  ASSERT_TRUE(execute("ALTER TABLE hidden_entries RENAME TO provider_inventory_entries"));
  auto again = inv.begin_refresh(id, k);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(*again);
  inv.end_refresh(k);
}

TEST_F(InventoryTest, AllProvidersInNameOrderAndTheFirstFailureWins) {
  // An empty id list means every registered provider.
  ProviderInventory inv(storage);
  auto all = run(inv.entries_for_providers({}));
  ASSERT_FALSE(all.has_value());  // amp-acp is not installed here: its identity fails the read
  EXPECT_EQ(all.error().message(), "could not resolve command 'amp-acp': file does not exist");

  const auto bin = testing::root() / "inventory-bin";
  std::filesystem::create_directories(bin);
  for (const char* program : {"amp-acp", "claude-agent-acp", "codex-acp", "copilot", "pi-acp"}) {
    { std::ofstream(bin / program) << "#!/bin/sh\n"; }
    // The stubs need the execute bit, since the search accepts only executable files.
    std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
  }
  // The variable is read as a list of texts, hence the brackets and quotes around the one folder.
  ScopedEnv paths("TOVAN_SEARCH_PATHS", "[\"" + bin.string() + "\"]");
  // The one ready-made definition whose address has no default.
  ScopedEnv tanzu("TANZU_AI_ENDPOINT", "http://127.0.0.1:9/v1");
  all = run(inv.entries_for_providers({}));
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_GE(all->size(), 33u);
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end(),
                             [](const auto& a, const auto& b) { return a.provider_id < b.provider_id; }));

  auto dir = custom_providers_dir();
  std::filesystem::create_directories(*dir);
  // Each definition takes its address from a required variable named after itself, such as
  // custom_a_URL. Neither is set, so both providers fail to resolve.
  for (const char* name : {"custom_b", "custom_a"}) {
    std::ofstream(*dir / (std::string(name) + ".json"))
        << R"({"name":")" << name << R"(","engine":"openai","display_name":"X","base_url":"${)" << name
        << R"(_URL}","env_vars":[{"name":")" << name << R"(_URL","required":true}]})";
  }
  // The registry is reset so that the next lookup picks up the definitions just written.
  init::reset_registry();
  // custom_b is asked for first, yet the error reported is custom_a's, because ids are sorted
  // before the results are gathered.
  auto failed = run(inv.entries_for_providers({"custom_b", "avian", "custom_a"}));
  // Removed before the assertions, as a failed ASSERT leaves the test at once and would leave the
  // files for later tests.
  std::filesystem::remove_all(*dir);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Required environment variable custom_a_URL is not set");
}

}  // namespace
}  // namespace tovan::providers::inventory
