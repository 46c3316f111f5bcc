/*
 * Exercises the inventory of provider models against a new SQLite file for each test, then the
 * functions that turn reported model ids into inventory models. The database tests write under a
 * key computed by inventory_key and read back through entry_for_provider or entries_for_providers,
 * whose answers come either from stored rows or from the registry's known models. The registry is
 * shared by the whole process, so it is reset around each database test and again when definitions
 * on disk change. Failures are provoked with raw SQL that renames a table or spoils a column, and
 * renamed tables get their names back before the test goes on.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/inventory.hpp"
#include "tovan/provider_registry/inventory_models.hpp"
#include "tovan/sqlite/connection_pool.hpp"

namespace tovan::provider_registry::inventory {
namespace {

using scoped_env::ScopedEnv;

// Members are destroyed in reverse order, so the runtime goes first, while the pool its tasks may
// use is still alive.
struct InventoryTest : ::testing::Test {
  void SetUp() override {
    // Reset here as well as in TearDown, so a test does not depend on what ran before the fixture
    // was first used.
    init::reset_registry();
    // The test's name is part of the file name, for example inv-AFailedStartHandsTheKeyBack.db, so
    // rows stored by one test cannot show up in another.
    const auto file = testing::root() / ("inv-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".db");
    sqlite::OpenOptions open;
    open.pragmas = {{"foreign_keys", "ON"}};
    db = std::make_shared<sqlite::ConnectionPool>(file, open, sqlite::PoolOptions{});
    {
      // The inner block drops c before the test body starts, so SetUp keeps no connection of the
      // pool for itself.
      auto c = db->acquire();
      ASSERT_TRUE(c.has_value());
      ASSERT_TRUE(create_tables(**c).has_value());
    }
    // The lambda holds its own shared_ptr, so the pool lives as long as any copy of the source.
    // The pointer it returns is not owning.
    storage = [db = db]() -> Result<sqlite::ConnectionPool*> { return db.get(); };
  }
  void TearDown() override { init::reset_registry(); }

  // The statement must prepare and yield an integer: the connection and the statement are
  // dereferenced without a check.
  std::int64_t scalar(const std::string& sql) {
    auto c = db->acquire();
    auto stmt = (*c)->prepare(sql);
    return (*stmt)->scalar<std::int64_t>().value();
  }
  // False means the statement prepared but failed when it ran, as a broken constraint does. SQL
  // that does not prepare is outside what this helper accepts.
  bool execute(const std::string& sql) {
    auto c = db->acquire();
    auto stmt = (*c)->prepare(sql);
    return (*stmt)->execute().has_value();
  }
  template <class T>
  T run(async::Task<T> t) {
    // A Task can only be moved on, so it is taken by value and driven to its end here. The test
    // thread waits for the result.
    return runtime.block_on(std::move(t));
  }

  std::shared_ptr<sqlite::ConnectionPool> db;
  PoolSource storage;
  async::Runtime runtime;
};

TEST_F(InventoryTest, TablesAreCreatedOnceAndCascade) {
  {
    auto c = db->acquire();
    // SetUp has already made the tables, so these are the second and third calls on the same
    // database. Both must succeed without changing anything.
    ASSERT_TRUE(create_tables(**c).has_value());
    ASSERT_TRUE(create_tables(**c).has_value());
  }
  // The second pattern leaves out the indexes SQLite makes by itself for primary keys, whose names
  // start with sqlite_. Only objects named by the schema are counted, and repeated creation must
  // not raise the number above 3.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name LIKE '%provider_inventory%' AND name NOT LIKE 'sqlite_%'"), 3);

  ProviderInventory inv(storage);
  InventoryIdentity id{"p", "f", {}, {}};
  const auto key = inventory_key(id);
  // The single model is stored with ordinal 0, which is what makes the insert below collide.
  ASSERT_TRUE(inv.store_refresh_result(id, key, {{"m1", "M1", std::nullopt, 5, true, true}}, SystemTime{}).has_value());
  EXPECT_FALSE(execute("INSERT INTO provider_inventory_models (inventory_key, ordinal, model_id, name) VALUES ('" + key +
                       "', 0, 'x', 'x')"));  // the primary key holds
  // Only the parent table is emptied by this statement. The count of 0 that follows is the work of
  // the foreign key.
  EXPECT_TRUE(execute("DELETE FROM provider_inventory_entries"));
  EXPECT_EQ(scalar("SELECT count(*) FROM provider_inventory_models"), 0);
}

TEST_F(InventoryTest, KeyIsTheDigestOfFamilyAndInputs) {
  InventoryIdentity a{"x", "openai", {{"host", "h"}}, {}};
  InventoryIdentity b = a;
  b.provider_id = "y";
  EXPECT_EQ(inventory_key(a), inventory_key(b));  // the id is not part of the key
  // A SHA-256 digest has 32 bytes, written as two hex digits each.
  EXPECT_EQ(inventory_key(a).size(), 64u);
  // A changed secret must lead to another key, so a list fetched with one credential is not shown
  // for another.
  b.secret_inputs["api_key"] = "k";
  EXPECT_NE(inventory_key(a), inventory_key(b));
  // sha256 of {"provider_family":"f","public_inputs":{},"secret_inputs":{}}
  EXPECT_EQ(inventory_key({"", "f", {}, {}}), "bf9cf3ee77b45912ea71e30c2146c93ccd3e72b1274b74be6f8b5910e3b03572")
      << "digest of the compact JSON text";
}

// Follows one entry through its states in order: never refreshed, failed, in progress, stored,
// failed again, and stored empty. Each step builds on the rows left by the one before.
TEST_F(InventoryTest, RoundTripThroughTheRegistry) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk");
  ProviderInventory inv(storage);
  auto entry = run(init::get_from_registry("anthropic"));
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->supports_refresh);
  auto id = (*entry->inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value());
  // The key is computed once from the resolved identity. Every write below must use it, or the
  // lookups by provider name would not find the rows.
  const auto k = inventory_key(*id);
  const auto known = inventory_models_from_known(id->provider_family, entry->metadata.known_models);
  // An empty list would let the two comparisons with the known models pass without proving
  // anything.
  ASSERT_FALSE(known.empty());

  // Never refreshed, and after a first refresh that failed: the known models.
  auto never = run(inv.entry_for_provider("anthropic"));
  // There are two layers: the outer result says whether the lookup worked, the inner optional
  // whether there is an entry for the name.
  ASSERT_TRUE(never.has_value() && never->has_value());
  EXPECT_EQ((*never)->models, known);
  EXPECT_FALSE((*never)->last_updated_at.has_value());
  // A failure before any success stores its message but no update time. The entry therefore still
  // shows the known models, now together with the error.
  ASSERT_TRUE(inv.record_refresh_failure(*id, k, "first").has_value());
  auto failed = run(inv.entry_for_provider("anthropic"));
  EXPECT_EQ((*failed)->models, known);
  EXPECT_EQ((*failed)->last_refresh_error, "first");

  // The call answers true when it takes the key and false when a refresh already holds it. A
  // database error is a third outcome, carried by the result itself.
  ASSERT_EQ(inv.begin_refresh(*id, k), true);
  EXPECT_EQ(inv.begin_refresh(*id, k), false);
  EXPECT_TRUE((*run(inv.entry_for_provider("anthropic")))->refreshing);
  const auto when = *parse_rfc3339("2026-05-01T10:00:00Z");
  // The models are stored while the key is still taken, and only then is it released, so no second
  // refresh can start between the fetch and the write.
  ASSERT_TRUE(inv.store_refresh_result(*id, k,
                                       {{"a", "A", "fam", 1000, std::nullopt, true}, {"b", "B", std::nullopt, std::nullopt, false, false}},
                                       when)
                  .has_value());
  // Storing a result is followed by an explicit release of the key. The check that refreshing is
  // false further down relies on it.
  inv.end_refresh(k);
  // A failure after a success replaces only the error: the two models and their time must survive
  // it.
  ASSERT_TRUE(inv.record_refresh_failure(*id, k, "boom").has_value());

  // The unknown name is left out without an error and the repeated one is answered once, so three
  // names give one entry.
  auto got = run(inv.entries_for_providers({"zzz-unknown", "anthropic", "anthropic"}));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  const auto& e = got->front();
  EXPECT_EQ(e.provider_id, "anthropic");
  EXPECT_EQ(e.inventory_key, k);
  ASSERT_EQ(e.models.size(), 2u);
  EXPECT_EQ(e.models[0], (InventoryModel{"a", "A", "fam", 1000, std::nullopt, true}));
  // The field is optional, so this also proves that a stored false comes back as false and not as
  // unset.
  EXPECT_EQ(e.models[1].reasoning, false);
  EXPECT_EQ(e.last_updated_at, when);  // kept by the failure
  EXPECT_EQ(e.last_refresh_error, "boom");
  EXPECT_FALSE(e.refreshing);

  // A refresh that found nothing shows nothing.
  ASSERT_TRUE(inv.store_refresh_result(*id, k, {}, when).has_value());
  // This entry has an update time, unlike the one at the start of the test, so its empty list
  // counts as an answer and the known models do not come back.
  EXPECT_TRUE((*run(inv.entry_for_provider("anthropic")))->models.empty());
}

// A kind that cannot refresh shows its known models, whatever is stored for its key.
TEST_F(InventoryTest, AKindWithoutRefreshShowsItsKnownModels) {
  ScopedEnv key("AVIAN_API_KEY", "sk");
  ProviderInventory inv(storage);
  auto entry = run(init::get_from_registry("avian"));
  ASSERT_TRUE(entry.has_value());
  // The test depends on this kind having no refresh. If it gained one, the stored row would
  // rightly be shown and the checks below would mean nothing.
  ASSERT_FALSE(entry->supports_refresh);
  auto id = (*entry->inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value());
  // The row goes under the provider's own key, so a lookup that trusted the table would show model
  // "a".
  ASSERT_TRUE(inv.store_refresh_result(*id, inventory_key(*id), {{"a", "A", std::nullopt, std::nullopt, std::nullopt, false}},
                                       *parse_rfc3339("2026-05-01T10:00:00Z"))
                  .has_value());
  auto shown = run(inv.entry_for_provider("avian"));
  ASSERT_TRUE(shown.has_value() && shown->has_value());
  EXPECT_EQ((*shown)->models, inventory_models_from_known(id->provider_family, entry->metadata.known_models));
  // Rules out that the comparison above held only because both lists were empty.
  EXPECT_FALSE((*shown)->models.empty());
}

// Times are written with "+00:00"; a stored time or limit that does not read fails the
// lookup instead of showing a guess, and a time in the looser forms still reads.
TEST_F(InventoryTest, StoredRowsThatDoNotReadFailTheLookup) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk");
  ProviderInventory inv(storage);
  auto entry = run(init::get_from_registry("anthropic"));
  ASSERT_TRUE(entry.has_value());
  auto id = (*entry->inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value());
  // The half second tests the written form: ".5Z" goes in and ".500+00:00" must be in the column.
  ASSERT_TRUE(inv.store_refresh_result(*id, inventory_key(*id), {{"a", "A", std::nullopt, 1000, std::nullopt, false}},
                                       *parse_rfc3339("2026-05-01T10:00:00.5Z"))
                  .has_value());
  // The text is compared in SQL, so the stored spelling is checked and not merely the parsed time.
  // The same statement shows that a success sets the attempt time too.
  EXPECT_EQ(scalar("SELECT count(*) FROM provider_inventory_entries WHERE last_updated_at = "
                   "'2026-05-01T10:00:00.500+00:00' AND last_refresh_attempt_at = last_updated_at"),
            1);
  // The flag reads tells whether a lookup must still succeed after the change has been applied.
  struct Case {
    std::string change;
    bool reads;
  };
  // The order matters. The first two rows differ only in the space before UTC, and the negative
  // limit comes last because the repair in the loop restores the entries table but not the models
  // table.
  const Case cases[] = {
      {"UPDATE provider_inventory_entries SET last_updated_at = '2026-05-01 10:00:00.5 UTC'", false},
      {"UPDATE provider_inventory_entries SET last_updated_at = '2026-05-01 10:00:00.5UTC'", true},
      {"UPDATE provider_inventory_entries SET last_refresh_attempt_at = 'yesterday'", false},
      {"UPDATE provider_inventory_entries SET last_refresh_attempt_at = NULL", true},
      {"UPDATE provider_inventory_models SET context_limit = -1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(execute(c.change));
    auto found = run(inv.entry_for_provider("anthropic"));
    EXPECT_EQ(found.has_value(), c.reads);
    // Both ways of reading must agree, so neither can hide a damaged row that the other reports.
    EXPECT_EQ(run(inv.lookup("anthropic")).has_value(), c.reads);
    // Holds for the looser spelling and also for the NULL attempt time, since the repair after
    // 'yesterday' has put the update time back to the same half second.
    if (c.reads) EXPECT_EQ((*found)->last_updated_at, *parse_rfc3339("2026-05-01T10:00:00.5Z"));
    // Repairs only after a refused row. After the accepted 'UTC' form nothing is repaired, and the
    // next case starts from a time that still reads, so its failure comes from the attempt time
    // alone.
    if (!c.reads) ASSERT_TRUE(execute("UPDATE provider_inventory_entries SET last_updated_at = "
                                      "'2026-05-01T10:00:00.500+00:00', last_refresh_attempt_at = NULL"));
  }
}

// A refresh that cannot be recorded as started must not leave its key taken.
TEST_F(InventoryTest, AFailedStartHandsTheKeyBack) {
  ProviderInventory inv(storage);
  const InventoryIdentity id{"avian", "openai_compatible", {}, {}};
  const auto k = inventory_key(id);
  // With the table under another name, the write that records the start fails although the
  // database itself is open and working.
  ASSERT_TRUE(execute("ALTER TABLE provider_inventory_entries RENAME TO hidden_entries"));
  EXPECT_FALSE(inv.begin_refresh(id, k).has_value());
  ASSERT_TRUE(execute("ALTER TABLE hidden_entries RENAME TO provider_inventory_entries"));
  // The answer true is the proof: had the first call kept the key, this one would succeed with
  // false.
  auto again = inv.begin_refresh(id, k);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_TRUE(*again);
  inv.end_refresh(k);
}

// A kind whose settings cannot be read now (an agent program not installed, a custom
// definition missing its address) is listed under its name; a database that fails
// fails the whole listing.
TEST_F(InventoryTest, AllProvidersInNameOrderAndTheFirstFailureWins) {
  ProviderInventory inv(storage);
  // An empty list of names asks for every provider, not for none.
  auto all = run(inv.entries_for_providers({}));
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_GE(all->size(), 33u);
  EXPECT_TRUE(std::is_sorted(all->begin(), all->end(),
                             [](const auto& a, const auto& b) { return a.provider_id < b.provider_id; }));

  auto dir = custom_providers_dir();
  std::filesystem::create_directories(*dir);
  // Written and later requested with b before a, so the sorted answer cannot come from either
  // order. Each definition needs a variable such as custom_b_URL that is not set, which leaves its
  // address unreadable.
  for (const char* name : {"custom_b", "custom_a"}) {
    std::ofstream(*dir / (std::string(name) + ".json"))
        << R"({"name":")" << name << R"(","engine":"openai","display_name":"X","base_url":"${)" << name
        << R"(_URL}","env_vars":[{"name":")" << name << R"(_URL","required":true}]})";
  }
  // The registry was already loaded by the listing above. It must be reset to pick up the new
  // definition files.
  init::reset_registry();
  auto listed = run(inv.entries_for_providers({"custom_b", "avian", "custom_a"}));
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  std::vector<std::string> ids;
  for (const auto& e : *listed) ids.push_back(e.provider_id);
  // The two definitions with unreadable settings are listed beside avian and do not fail the call.
  EXPECT_EQ(ids, (std::vector<std::string>{"avian", "custom_a", "custom_b"}));

  // Only the models table is hidden, so the error must come from reading models. The message is
  // checked for that table's name.
  ASSERT_TRUE(execute("ALTER TABLE provider_inventory_models RENAME TO hidden_models"));
  auto failed = run(inv.entries_for_providers({"custom_b", "avian", "custom_a"}));
  ASSERT_TRUE(execute("ALTER TABLE hidden_models RENAME TO provider_inventory_models"));
  // Files and registry are cleaned up before the outcome is asserted, because a failed ASSERT
  // returns at once and would leave the custom definitions behind for other tests.
  std::filesystem::remove_all(*dir);
  init::reset_registry();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message().find("provider_inventory_models"), std::string::npos) << failed.error().message();
}

// Keeps the order, so comparing the ids checks both which models were kept and where they stand.
std::vector<std::string> ids_of(const std::vector<InventoryModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.model_id);
  return out;
}

// The lists a refresh stores: named from the catalog, one per name, the first kept.
TEST(InventoryModels, ReportedIdentifiersBecomeOneModelPerName) {
  const auto sonnet = inventory_model_for("anthropic", "claude-sonnet-4-5", std::nullopt);
  ASSERT_EQ(sonnet.family, "claude-sonnet") << sonnet.name;
  // The name differs from the identifier, which shows that it was taken from the catalog and not
  // copied.
  EXPECT_NE(sonnet.name, "claude-sonnet-4-5");
  ASSERT_TRUE(sonnet.context_limit.has_value());
  // Not in the catalog: the identifier is the name and the fallback the limit.
  EXPECT_EQ(inventory_model_for("anthropic", "no-such-model", 77),
            (InventoryModel{"no-such-model", "no-such-model", std::nullopt, 77, std::nullopt, false}));

  // For litellm the identifiers are passed through: the duplicate stays, and neither name, family
  // nor limit is filled in, although the catalog knows this model under anthropic.
  const auto litellm = inventory_models_from_ids("litellm", {"claude-sonnet-4-5", "claude-sonnet-4-5"});
  ASSERT_EQ(litellm.size(), 2u);
  EXPECT_EQ(litellm[0], (InventoryModel{"claude-sonnet-4-5", "claude-sonnet-4-5", std::nullopt, std::nullopt,
                                        std::nullopt, false}));

  const auto listed =
      inventory_models_from_ids("anthropic", {"claude-sonnet-4-5", "x", "claude-sonnet-4-20250514", "x"});
  // Four identifiers give three models. The second "x" is dropped and the rest keep the order in
  // which they were reported.
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"claude-sonnet-4-5", "x", "claude-sonnet-4-20250514"}));
  // Establishes that the third model shares the first one's family, so its missing recommendation
  // below is due to its position.
  ASSERT_EQ(listed[2].family, "claude-sonnet");
  EXPECT_TRUE(listed[0].recommended);
  EXPECT_FALSE(listed[1].recommended);  // no family
  EXPECT_FALSE(listed[2].recommended);  // not the family's first

  // Databricks prefers the product's own endpoint of a model, in the other's place.
  const std::string plain = "databricks-claude-sonnet-4-5";
  const std::string own = "tovan-claude-sonnet-4-5";
  // Both endpoints must resolve to one name, or they would never compete and the preference would
  // go untested.
  ASSERT_EQ(inventory_model_for("databricks", plain, std::nullopt).name,
            inventory_model_for("databricks", own, std::nullopt).name);
  // The product's endpoint is reported third but takes position 0, where the plain one stood, so
  // "x" stays second.
  EXPECT_EQ(ids_of(inventory_models_from_ids("databricks", {plain, "x", own})), (std::vector<std::string>{own, "x"}));
  EXPECT_EQ(ids_of(inventory_models_from_ids("databricks", {own, plain})), std::vector<std::string>{own});
  // For other providers the prefix has no weight and the first reported identifier is kept.
  EXPECT_EQ(ids_of(inventory_models_from_ids("anthropic", {plain, own})), std::vector<std::string>{plain});
  // A versioned databricks_v2 endpoint stays beside the model of the same name.
  const std::string versioned = "system.ai.claude-sonnet-4-5";
  // Equal names are the precondition here as well: without them, keeping both endpoints would be
  // no exception.
  ASSERT_EQ(inventory_model_for("databricks_v2", versioned, std::nullopt).name,
            inventory_model_for("databricks_v2", plain, std::nullopt).name);
  EXPECT_EQ(ids_of(inventory_models_from_ids("databricks_v2", {plain, versioned})),
            (std::vector<std::string>{plain, versioned}));
}

}  // namespace
}  // namespace tovan::provider_registry::inventory
