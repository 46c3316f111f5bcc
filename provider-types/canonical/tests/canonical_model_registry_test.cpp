// The carried catalog: its records, the lookup's price rules and the reader's refusals.

#include "tovan/canonical/canonical_model_registry.hpp"

#include <gtest/gtest.h>

namespace tovan::canonical {
namespace {

// Hands out the process-wide registry, so the tests that use it share one parse of the catalog.
// The reference stays valid because the registry lives in a static.
const CanonicalModelRegistry& registry() {
  auto r = CanonicalModelRegistry::global();
  EXPECT_TRUE(r.has_value());
  return **r;
}

TEST(CanonicalModelRegistryTest, CarriedRecordsReadWithEveryField) {
  const auto* opus = registry().get("anthropic", "claude-opus-4.6");
  ASSERT_NE(opus, nullptr);
  EXPECT_EQ(opus->name, "Claude Opus 4.6");
  EXPECT_EQ(opus->family, "claude-opus");
  EXPECT_EQ(opus->thinking_mode, ThinkingMode::Adaptive);
  EXPECT_EQ(opus->knowledge, "2025-05-31");
  EXPECT_EQ(opus->modalities.input, (std::vector{Modality::Text, Modality::Image, Modality::Pdf}));
  EXPECT_EQ(opus->cost, (Pricing{5.0, 25.0, 0.5, 6.25}));
  EXPECT_EQ(opus->limit, (Limit{1'000'000, 128'000}));
  EXPECT_EQ(opus->open_weights, false);

  const auto* image = registry().get("openai", "gpt-image-1");
  ASSERT_NE(image, nullptr);
  // This record has no price of its own, which the azure case in the next test relies on: its
  // expected price must come from a different record.
  EXPECT_EQ(image->cost, Pricing{});
  EXPECT_EQ(image->limit, (Limit{0, 0}));
  EXPECT_EQ(image->modalities.output, std::vector{Modality::Image});

  // The model part may itself contain slashes. The openrouter pair below shows that the split
  // happens at the first slash, not the last, and the final check that provider keys are
  // case-sensitive.
  EXPECT_NE(registry().get("nvidia", "google/gemma-3-12b-it"), nullptr);
  EXPECT_NE(registry().get("openrouter", "anthropic/claude-sonnet-4.5"), nullptr);
  EXPECT_EQ(registry().get("openrouter/anthropic", "claude-sonnet-4.5"), nullptr);
  EXPECT_EQ(registry().get("Anthropic", "claude-opus-4.6"), nullptr);

  // Every key is its record's id split at the first slash.
  for (const auto& [key, record] : registry().entries()) {
    // Views are joined back into the id, which also shows that the map's internal length prefix
    // does not leak out.
    EXPECT_EQ(std::string(key.first) + "/" + std::string(key.second), record->id);
  }
}

TEST(CanonicalModelRegistryTest, LookupAppliesLocalAndAggregatorPrices) {
  struct Case {
    const char* provider;
    const char* model;
    // Nullopt means that no model may be found; the expected cost is then not compared.
    std::optional<std::string> id;
    Pricing cost;
  };
  // The local case has its price cleared. Azure's gpt-image-1 resolves to the unpriced openai
  // record and takes the aggregator's price, while the cohere model has none to take and stays
  // empty. The databricks case expects the price of the anthropic model it maps to.
  const Case cases[] = {
      {"local", "llama-3.3-70b-instruct", "meta-llama/llama-3.3-70b-instruct", {}},
      {"ollama", "gpt-oss:20b", std::nullopt, {}},
      {"azure", "gpt-image-1", "openai/gpt-image-1", {5.0, 40.0, 1.25, std::nullopt}},
      {"azure", "cohere-embed-v-4.0", "azure/cohere-embed-v-4.0", {}},
      {"databricks", "databricks-claude-sonnet-4-5", "anthropic/claude-sonnet-4.5", {3.0, 15.0, 0.3, 3.75}},
      {"azure_openai", "gpt-4o", "azure/gpt-4o", {2.75, 11.0, 1.375, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto found = lookup_canonical_model(c.provider, c.model, registry());
    // Once this holds, a found model implies an expected id, so the dereference below is valid.
    ASSERT_EQ(found.has_value(), c.id.has_value()) << c.provider << " " << c.model;
    if (!found) continue;
    EXPECT_EQ(found->id, *c.id);
    EXPECT_EQ(found->cost, c.cost) << c.provider << " " << c.model;
  }
  auto local = lookup_canonical_model("local", "llama-3.3-70b-instruct", registry());
  ASSERT_TRUE(local.has_value());
  // Clearing the local price must leave the limits alone.
  EXPECT_EQ(local->limit, (Limit{128'000, 4'096}));
}

TEST(CanonicalModelRegistryTest, DamagedTextsFailTheWholeLoad) {
  // Each text has one defect, in order: trailing text, a repeated name, a limit without context,
  // an unknown mode, a negative limit, a null flag, a missing name and an object in place of the
  // array.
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
    EXPECT_EQ(r.error().message(), kLoadFailure);
    // The message is fixed and the detail sits in the single cause, so the count is checked before
    // indexing.
    ASSERT_EQ(r.error().causes().size(), 1u) << text;
    // The texts have no line breaks, so the reported line is 1; the column differs by defect and
    // is left open.
    EXPECT_NE(r.error().causes()[0].find(" at line 1 column "), std::string::npos) << r.error().causes()[0];
  }
}

TEST(CanonicalModelRegistryTest, ReaderToleratesUnknownsAndKeepsTheLastOfAKey) {
  auto r = CanonicalModelRegistry::load_text(R"([
    {"id":"noslash","name":"dropped"},
    {"id":"p/m","name":"first","extra":{"any":[1]}},
    {"id":"p/m","name":"second","family":null,"thinking_mode":{"always_on_adaptive":null},
     "modalities":{"input":["text","3d","image","text"]},"cost":{"input":1}}
  ])");
  ASSERT_TRUE(r.has_value()) << r.error().report();
  // Three records go in: one is dropped for lacking a slash and two share p/m, which leaves one.
  EXPECT_EQ(r->size(), 1u);
  const auto* m = r->get("p", "m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "second");
  // A null family reads as absent, whereas the null tool_call in the previous test fails the load.
  EXPECT_FALSE(m->family.has_value());
  EXPECT_EQ(m->thinking_mode, ThinkingMode::AlwaysOnAdaptive);
  // The unknown 3d is skipped, while order and the repeated text entry are kept.
  EXPECT_EQ(m->modalities.input, (std::vector{Modality::Text, Modality::Image, Modality::Text}));
  EXPECT_EQ(m->cost.input, 1.0);
  EXPECT_FALSE(m->tool_call);
}

}  // namespace
}  // namespace tovan::canonical
