// Set-up entries: form fields from primary keys with their overrides, labels made from key
// names, and the order of the catalogue.

#include "tovan/canonical/setup_catalog_entry.hpp"

#include <gtest/gtest.h>

namespace tovan::canonical::catalog {
namespace {

using provider::ConfigKey;
using provider::ProviderMetadata;
using provider::ProviderSetupMetadata;

// Builds a provider's metadata from the parts these tests vary. Passing std::nullopt as setup
// makes a provider that can't be set up; model_doc_link is left for the test to fill in.
ProviderMetadata kind(std::string name, std::string display, std::optional<ProviderSetupMetadata> setup,
                      std::vector<ConfigKey> keys = {}) {
  ProviderMetadata m;
  m.name = std::move(name);
  m.display_name = std::move(display);
  m.config_keys = std::move(keys);
  m.setup = std::move(setup);
  return m;
}

// The defaults give an ordinary model provider in the default group, so a test names only what
// differs.
ProviderSetupMetadata setup(std::string method, std::string category = "model", std::string group = "default") {
  ProviderSetupMetadata s;
  s.setup_method = std::move(method);
  s.category = std::move(category);
  s.group = std::move(group);
  return s;
}

TEST(SetupCatalogEntryTest, LabelsFromKeyNames) {
  // The "TOVAN_" prefix is dropped, even when nothing follows it, and a doubled underscore gives a
  // single space. In the last row the UTF-8 sharp s upper-cases to "SS". Its literal is split
  // because the E that follows would otherwise be read as part of the hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"OLLAMA_HOST", "Ollama Host"},           {"GCP_PROJECT_ID", "GCP Project ID"},
      {"OPENAI_API_KEY", "OPENAI API Key"},     {"AZURE_OPENAI_ENDPOINT", "Azure OPENAI Endpoint"},
      {"TOVAN_CLIENT_CERT_PATH", "Client Cert Path"}, {"TOVAN_", ""},
      {"DATABRICKS__HOST", "Databricks Host"},  {"\xC3\x9F" "ETA_KEY", "SSeta Key"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(setup_field_label(key), label) << key;
}

TEST(SetupCatalogEntryTest, FieldsFollowPrimaryKeysOverridesAndTheSetupMethod) {
  // The two flags after the name are required and secret, then come the default value and the
  // primary flag. The expected fields below list secret before required.
  const auto secret_key = ConfigKey::make("ANTHROPIC_API_KEY", true, true, std::nullopt, true);
  auto single = setup_catalog_entry(kind("a", "A", setup("single_api_key"), {secret_key}));
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->fields.size(), 1u);
  // A secret key under "single_api_key" gets the generic label and a placeholder instead of a
  // label made from its name.
  EXPECT_EQ(single->fields[0], (ProviderSetupField{"ANTHROPIC_API_KEY", "API Key", "Paste your API key", std::nullopt,
                                                   true, true}));

  // The same key under "config_fields" falls back to the label made from its name and has no
  // placeholder.
  auto fields = setup_catalog_entry(kind("a", "A", setup("config_fields"), {secret_key}));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->fields[0].label, "Anthropic API Key");
  EXPECT_FALSE(fields->fields[0].placeholder.has_value());

  // An override gives the key name, label, placeholder and default, in that order. The key's own
  // default is used only where the override has none: OLLAMA_HOST drops "other" for the address,
  // while K keeps "d".
  auto host_setup = setup("local")
                        .with_field_override({"OLLAMA_HOST", "Host", "localhost or http://localhost:11434",
                                              "http://localhost:11434"})
                        .with_field_override({"HIDDEN", "Hidden", std::nullopt, std::nullopt})
                        .with_field_override({"K", "Key", std::nullopt, std::nullopt});
  // Switching the method gives the secret key K the paste placeholder even though its label is
  // overridden.
  host_setup.setup_method = "single_api_key";
  auto host = setup_catalog_entry(kind("o", "O", host_setup,
                                       {ConfigKey::make("OLLAMA_HOST", true, false, "other", true),
                                        ConfigKey::make("HIDDEN", false, false, std::nullopt, false),
                                        ConfigKey::make("K", false, true, "d", true)}));
  ASSERT_TRUE(host.has_value());
  // Three keys give two fields: HIDDEN isn't primary, and an override doesn't bring it back.
  ASSERT_EQ(host->fields.size(), 2u);
  EXPECT_EQ(host->fields[0], (ProviderSetupField{"OLLAMA_HOST", "Host", "localhost or http://localhost:11434",
                                                 "http://localhost:11434", false, true}));
  EXPECT_EQ(host->fields[1], (ProviderSetupField{"K", "Key", "Paste your API key", "d", true, false}));

  // A provider without set-up data has no entry at all, unlike one whose method is "none".
  EXPECT_FALSE(setup_catalog_entry(kind("n", "N", std::nullopt)).has_value());
  auto no_docs = setup_catalog_entry(kind("d", "D", setup("none")));
  ASSERT_TRUE(no_docs.has_value());
  EXPECT_FALSE(no_docs->docs_url.has_value());
  auto linked = kind("d", "D", setup("none"));
  linked.model_doc_link = "https://docs";
  EXPECT_EQ(setup_catalog_entry(linked)->docs_url, "https://docs");
}

TEST(SetupCatalogEntryTest, CatalogueOrderPutsTheAgentFirst) {
  // The rows cover each sorting step: category, then group, then display name by bytes, then name.
  // So "Zed Agent" leads the providers passed in, "Zebra" precedes "apple", m1 precedes m2 on
  // equal display names, and "Aaa" comes last for its additional group.
  auto list = setup_catalog({
      kind("extra", "Aaa", setup("none", "model", "additional")),
      kind("m2", "Same", setup("none")),
      kind("m1", "Same", setup("none")),
      kind("lower", "apple", setup("none")),
      kind("upper", "Zebra", setup("none")),
      kind("agent", "Zed Agent", setup("none", "agent")),
      kind("bare", "Bare", std::nullopt),
  });
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e.name);
  // Seven entries from seven inputs is a coincidence: "bare" is dropped for lack of set-up data,
  // and the built-in "tovan" entry is added.
  EXPECT_EQ(names, (std::vector<std::string>{"tovan", "agent", "m1", "m2", "upper", "lower", "extra"}));
  EXPECT_EQ(list[0].display_name, "Tovan");
  EXPECT_EQ(list[0].category, "agent");
  EXPECT_EQ(list[0].aliases, std::vector<std::string>{"tovan"});
  // The built-in entry is present even when no provider is passed in.
  EXPECT_EQ(setup_catalog({}).size(), 1u);
}

}  // namespace
}  // namespace tovan::canonical::catalog
