// The carried catalog: its records, the lookup's price rules and the reader's refusals.

#include "tovan/canonical/canonical_model_registry.hpp"

#include <gtest/gtest.h>

#include "carried_registry.hpp"

namespace tovan::canonical {
namespace {

using testing::registry;

// Checks one fully described record and one sparse record against their expected values, then the
// exactness of the keys.
TEST(CanonicalModelRegistryTest, CarriedRecordsReadWithEveryField) {
  const auto* opus = registry().get("anthropic", "claude-opus-4.6");
  ASSERT_NE(opus, nullptr);
  EXPECT_EQ(opus->name, "Claude Opus 4.6");
  EXPECT_EQ(opus->family, "claude-opus");
  EXPECT_EQ(opus->thinking_mode, ThinkingMode::Adaptive);
  EXPECT_EQ(opus->knowledge, "2025-05-31");
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ(opus->modalities.input, (std::vector{Modality::Text, Modality::Image, Modality::Pdf}));
  EXPECT_EQ(opus->cost, (Pricing{5.0, 25.0, 0.5, 6.25}));
  EXPECT_EQ(opus->limit, (Limit{1'000'000, 128'000}));
  EXPECT_EQ(opus->open_weights, false);

  // This record has neither a price nor limits, which must read as the default Pricing and zeros
  // rather than refuse the record. The Azure price expected for the same model in the lookup test
  // therefore comes from the lookup, not from here.
  const auto* image = registry().get("openai", "gpt-image-1");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->cost, Pricing{});
  EXPECT_EQ(image->limit, (Limit{0, 0}));
  EXPECT_EQ(image->modalities.output, std::vector{Modality::Image});

  // Only the first slash separates provider from model, so these model names keep theirs. Moving
  // the slash to the provider side or changing the case must find nothing, since get compares keys
  // as they are.
  EXPECT_NE(registry().get("nvidia", "google/gemma-3-12b-it"), nullptr);
  EXPECT_NE(registry().get("openrouter", "anthropic/claude-sonnet-4.5"), nullptr);
  EXPECT_EQ(registry().get("openrouter/anthropic", "claude-sonnet-4.5"), nullptr);
  EXPECT_EQ(registry().get("Anthropic", "claude-opus-4.6"), nullptr);

  // Every key is its record's id split at the first slash.
  for (const auto& [key, record] : registry().entries()) {
    EXPECT_EQ(std::string(key.first) + "/" + std::string(key.second), record->id);
  }
}

// The process-wide registry reads one record at a time through the generated index: it must
// hold exactly what parsing the whole text gives.
TEST(CanonicalModelRegistryTest, RecordsReadOneAtATimeMatchTheWholeText) {
  auto whole = CanonicalModelRegistry::load_builtin();
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  // Guards the comparison below, which would pass without proving much if the parsed text held few
  // records or none.
  ASSERT_GT(whole->size(), 500u);
  EXPECT_EQ(registry().size(), whole->size());
  for (const auto& [key, record] : whole->entries()) {
    const CanonicalModel* read = registry().get(key.first, key.second);
    ASSERT_NE(read, nullptr) << record->id;
    // Compares the records by value, since the two registries hold separate objects.
    EXPECT_EQ(*read, *record);
  }
  EXPECT_EQ(registry().entries().size(), whole->size());
  // A pointer handed out earlier still points at its record.
  const CanonicalModel* first = registry().get("anthropic", "claude-opus-4.6");
  EXPECT_EQ(first, registry().get("anthropic", "claude-opus-4.6"));
  // An empty provider or model is no wildcard, and a whole id passed as the model is not split
  // again.
  EXPECT_EQ(registry().get("anthropic", ""), nullptr);
  EXPECT_EQ(registry().get("", "anthropic/claude-opus-4.6"), nullptr);
}

// Covers how the provider name steers both the record chosen and its price. "azure" reaches
// OpenAI's gpt-image-1 through the vendor guess but falls back to its own record for
// cohere-embed-v-4.0. "azure_openai" is no aggregator and takes azure/gpt-4o directly.
// "databricks-claude-sonnet-4-5" is cut to "claude-sonnet-4-5" and normalized to
// "claude-sonnet-4.5".
TEST(CanonicalModelRegistryTest, LookupAppliesLocalAndAggregatorPrices) {
  struct Case {
    const char* provider;
    const char* model;
    std::optional<std::string> id;
    Pricing cost;
  };
  const Case cases[] = {
      {"local", "llama-3.3-70b-instruct", "meta-llama/llama-3.3-70b-instruct", {}},
      {"ollama", "gpt-oss:20b", std::nullopt, {}},
      {"azure", "gpt-image-1", "openai/gpt-image-1", {5.0, 40.0, 1.25, std::nullopt}},
      {"azure", "cohere-embed-v-4.0", "azure/cohere-embed-v-4.0", {}},
      {"databricks", "databricks-claude-sonnet-4-5", "anthropic/claude-sonnet-4.5", {3.0, 15.0, 0.3, 3.75}},
      {"azure_openai", "gpt-4o", "azure/gpt-4o", {2.5, 10.0, 1.25, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto found = lookup_canonical_model(c.provider, c.model, registry());
    // Both directions count: a record found where none is expected fails as well. The check must
    // stop the test, because the lines below dereference found and c.id.
    ASSERT_EQ(found.has_value(), c.id.has_value()) << c.provider << " " << c.model;
    if (!found) continue;
    EXPECT_EQ(found->id, *c.id);
    EXPECT_EQ(found->cost, c.cost) << c.provider << " " << c.model;
  }
  // A local model loses only its price; its limits must come through the lookup.
  auto local = lookup_canonical_model("local", "llama-3.3-70b-instruct", registry());
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->limit, (Limit{128'000, 4'096}));
}

// Records converted from the catalogue and the older package keep their figures, reached through the same
// lookup as the hand-written ones.
TEST(CanonicalModelRegistryTest, ConvertedRecordsKeepTheirSourcesFigures) {
  struct Case {
    const char* provider;
    const char* model;
    const char* id;
    Pricing cost;
    Limit limit;
    const char* released;
  };
  // The first row and mistral-large-latest depend on the name as written being tried after the
  // normalized one. Normalizing drops the date and "-latest", yet the expected ids keep them.
  const Case cases[] = {
      {"anthropic", "claude-3-5-haiku-20241022", "anthropic/claude-3-5-haiku-20241022", {0.8, 4.0, 0.08, 1.0},
       {200'000, 8'192}, "2024-10-22"},
      // The package files xAI under "xai"; the program looks under "x-ai".
      {"xai", "grok-3", "x-ai/grok-3", {3.0, 15.0, 0.75, std::nullopt}, {131'072, 8'192}, "2025-02-17"},
      // Where the catalogue has the record, its figures replace the older package's.
      {"openrouter", "anthropic/claude-sonnet-4", "openrouter/anthropic/claude-sonnet-4", {3.0, 15.0, 0.3, 3.75},
       {1'000'000, 64'000}, "2025-05-22"},
      {"mistral", "mistral-large-latest", "mistral/mistral-large-latest", {0.5, 1.5, std::nullopt, std::nullopt},
       {262'144, 262'144}, "2024-11-01"},
      // A catalogue record that derives from a base the catalogue lacks: the base comes from
      // the package, the record's own prices stay.
      {"gcp_vertex_ai", "gemini-2.5-pro", "google-vertex/gemini-2.5-pro", {1.25, 10.0, 0.125, std::nullopt},
       {1'048'576, 65'536}, "2025-03-20"},
      // A service the package did not have.
      {"novita", "deepseek/deepseek-v3.1", "novita-ai/deepseek/deepseek-v3.1", {0.27, 1.0, 0.135, std::nullopt},
       {131'072, 32'768}, "2025-08-21"},
  };
  for (const auto& c : cases) {
    auto found = lookup_canonical_model(c.provider, c.model, registry());
    ASSERT_TRUE(found.has_value()) << c.provider << " " << c.model;
    EXPECT_EQ(found->id, c.id);
    EXPECT_EQ(found->cost, c.cost) << c.id;
    EXPECT_EQ(found->limit, c.limit) << c.id;
    EXPECT_EQ(found->release_date, c.released) << c.id;
  }
  // A direct get does not translate provider names, so "xai" finds nothing here even though the
  // lookup above reached x-ai/grok-3 with it.
  EXPECT_EQ(registry().get("xai", "grok-3"), nullptr);
  // A lower bound rather than an exact count, so added records do not break the test.
  EXPECT_GE(registry().size(), 5'000u);
}

TEST(CanonicalModelRegistryTest, DamagedTextsFailTheWholeLoad) {
  // Each text carries a single fault: text after the array, a field given twice, a limit without
  // context, an unknown thinking mode, a negative number, null for a flag, a missing name, and an
  // object where the array belongs.
  const char* bad[] = {
      R"([{"id":"a/b","name":"n"}] x)",
      R"([{"id":"a/b","name":"n","name":"m"}])",
      R"([{"id":"a/b","name":"n","limit":{"output":5}}])",
      R"([{"id":"a/b","name":"n","thinking_mode":"always"}])",
      R"([{"id":"a/b","name":"n","limit":{"context":-1}}])",
      R"([{"id":"a/b","name":"n","tool_call":null}])",
      R"([{"id":"a/b"}])",
      R"({"id":"a/b","name":"n"})",
  };
  for (const char* text : bad) {
    auto r = CanonicalModelRegistry::load_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), "Failed to parse bundled canonical models JSON");
    ASSERT_EQ(r.error().causes().size(), 1u) << text;
    EXPECT_NE(r.error().causes()[0].find(" at line 1 column "), std::string::npos) << r.error().causes()[0];
  }
}

// Shows where the reader gives way, in contrast to the refusals above. A field repeated inside one
// object is an error there, but a record id repeated across the array is accepted and the later
// record wins.
TEST(CanonicalModelRegistryTest, ReaderToleratesUnknownsAndKeepsTheLastOfAKey) {
  auto r = CanonicalModelRegistry::load_text(R"([
    {"id":"noslash","name":"dropped"},
    {"id":"p/m","name":"first","extra":{"any":[1]}},
    {"id":"p/m","name":"second","family":null,"thinking_mode":{"always_on_adaptive":null},
     "modalities":{"input":["text","3d","image","text"]},"cost":{"input":1}}
  ])");
  ASSERT_TRUE(r.has_value()) << r.error().report();
  // Three records go in and one remains: "noslash" cannot be split into provider and model, and
  // the two "p/m" records share a key.
  EXPECT_EQ(r->size(), 1u);
  const auto* m = r->get("p", "m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "second");
  // Null is accepted for family and reads as unset, while the same null for tool_call fails the
  // load in the test above.
  EXPECT_FALSE(m->family.has_value());
  EXPECT_EQ(m->thinking_mode, ThinkingMode::AlwaysOnAdaptive);
  // The unknown "3d" is dropped without an error. The rest keep their order, and the repeated
  // "text" stays.
  EXPECT_EQ(m->modalities.input, (std::vector{Modality::Text, Modality::Image, Modality::Text}));
  EXPECT_EQ(m->cost.input, 1.0);
  // An absent tool_call reads as false.
  EXPECT_FALSE(m->tool_call);
}

}  // namespace
}  // namespace tovan::canonical
