// The catalogue of hosted services: engines, key settings, the list per engine and the
// template filled from the model registry.

#include "tovan/canonical/provider_metadata_catalog.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tovan/canonical/canonical_model_registry.hpp"

namespace tovan::canonical::catalog {
namespace {

TEST(ProviderMetadataCatalogTest, ListsTheServicesOfOneEngineByDisplayName) {
  // Reduces the rows to their display names, so that the order can be checked by position.
  auto names = [](const std::vector<CatalogProviderEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  };
  EXPECT_TRUE(list_providers("ollama", {}).empty());
  auto anthropic = names(list_providers("anthropic", {}));
  // ASSERT stops the test on a wrong size, since the lines below index up to position 7.
  ASSERT_EQ(anthropic.size(), 8u);
  EXPECT_EQ(anthropic.front(), "FreeModel");
  EXPECT_EQ(anthropic[1], "Kimi For Coding");
  EXPECT_EQ(anthropic[6], "Subconscious");
  EXPECT_EQ(anthropic[7], "Thinking Machines");

  auto all_openai = list_providers("openai", {});
  // The second argument lists provider ids to leave out. One id must remove exactly one row, and
  // the loop further down proves that it was the right one.
  auto openai = list_providers("openai", {"abacus"});
  EXPECT_EQ(openai.size() + 1, all_openai.size());
  // Bytes compare: capitals first.
  EXPECT_EQ(all_openai[0].name, "302.AI");
  // "AMD" precedes "Abacus" because the second bytes decide: 'M' is 0x4D and 'b' is 0x62. An order
  // that ignored case would swap them.
  EXPECT_EQ(all_openai[1].name, "AMD");
  EXPECT_EQ(all_openai[2].name, "Abacus");
  for (const auto& row : openai) EXPECT_NE(row.provider_id, "abacus");
  // Looked up by id, so that the check doesn't depend on where the row sorts.
  const auto cloudflare = std::ranges::find(all_openai, std::string("cloudflare-workers-ai"),
                                            &CatalogProviderEntry::provider_id);
  ASSERT_NE(cloudflare, all_openai.end());
  // The setting reported here is an account id, not an API key, so env_var can't be assumed to end
  // in "_API_KEY".
  EXPECT_EQ(cloudflare->env_var, "CLOUDFLARE_ACCOUNT_ID");
}

TEST(ProviderMetadataCatalogTest, TemplatesCarryTheServicesCataloguedModels) {
  auto t = provider_template("302ai");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->format, "openai");
  EXPECT_EQ(t->env_var, "302AI_API_KEY");
  EXPECT_TRUE(t->supports_streaming);
  // The catalogue's models of the service, the hand-written one among them.
  EXPECT_GE(t->models.size(), 90u);
  // Looked up by model id, because the test relies on no order among the models.
  const auto m1 = std::ranges::find(t->models, std::string("MiniMax-M1"), &ProviderTemplateModel::id);
  ASSERT_NE(m1, t->models.end());
  EXPECT_EQ(m1->context_limit, 1'000'000u);
  EXPECT_TRUE(m1->reasoning);

  auto minimax = provider_template("minimax");
  ASSERT_TRUE(minimax.has_value());
  EXPECT_EQ(minimax->format, "anthropic");
  EXPECT_FALSE(provider_template("nowhere").has_value());

  // A registry that failed to load still gives the form, without models.
  auto failed = CanonicalModelRegistry::load_text("[");
  // "[" is cut-off JSON and must fail to load, while "[]" is valid and gives a registry without
  // records.
  ASSERT_FALSE(failed.has_value());
  auto empty_registry = CanonicalModelRegistry::load_text("[]");
  ASSERT_TRUE(empty_registry.has_value());
  // The form comes from the provider metadata and only the models from the registry, so an empty
  // registry leaves a template with an empty model list.
  auto bare = provider_template("302ai", provider_metadata(), &*empty_registry);
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->models.empty());
}

TEST(ProviderMetadataCatalogTest, EngineAndKeyRulesOnHandMadeEntries) {
  // Each entry isolates one rule. The npm name of "my-svc" contains both "openai" and "anthropic",
  // "oll" has an unknown key and no doc, "none" has an npm name that matches no engine, and
  // "noapi" lacks the api address.
  auto map = parse_provider_metadata(R"([
    {"id":"my-svc","display_name":"Mine","npm":"x-openai-anthropic","api":"https://a","doc":null,"env":[],"model_count":1},
    {"id":"oll","display_name":"Oll","npm":"ollama-client","api":"https://o","env":["K"],"model_count":2,"more":1},
    {"id":"none","display_name":"None","npm":"other","api":"https://n","env":[],"model_count":0},
    {"id":"noapi","display_name":"NoApi","npm":"openai","env":[],"model_count":0}
  ])");
  ASSERT_TRUE(map.has_value()) << map.error().text();
  auto mine = provider_template("my-svc", *map);
  ASSERT_TRUE(mine.has_value());
  // With both engine names present, openai wins.
  EXPECT_EQ(mine->format, "openai");
  // An empty env list makes the key name come from the id: "my-svc" is upper-cased, its hyphen
  // becomes an underscore and "_API_KEY" is added.
  EXPECT_EQ(mine->env_var, "MY_SVC_API_KEY");
  EXPECT_EQ(mine->doc_url, "");
  EXPECT_EQ(list_providers("ollama", {}, *map).size(), 1u);
  EXPECT_FALSE(provider_template("none", *map).has_value());
  EXPECT_FALSE(provider_template("noapi", *map).has_value());
  // Only "my-svc" counts; "noapi" has the right engine but no address, so it is left out of the
  // list as well as refused a template.
  EXPECT_EQ(list_providers("openai", {}, *map).size(), 1u);

  // In order: a missing model_count, a stray bracket after the array, a negative count, and the
  // key "id" given twice. Each must fail the whole parse, not just skip the entry.
  const char* bad[] = {
      R"([{"id":"a","display_name":"A","env":[]}])",
      R"([{"id":"a","display_name":"A","env":[],"model_count":1}] ])",
      R"([{"id":"a","display_name":"A","env":[],"model_count":-1}])",
      R"([{"id":"a","id":"b","display_name":"A","env":[],"model_count":1}])",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_provider_metadata(text).has_value()) << text;
}

}  // namespace
}  // namespace tovan::canonical::catalog
