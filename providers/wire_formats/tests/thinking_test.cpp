/*
 * Checks how a request's thinking type and token budget follow from the model configuration, using
 * tables of rows. The type test sets up a fake catalog and its scope for each row, then builds a
 * config and compares the answer. The budget test sets up no catalog: its rows differ in the
 * request parameters alone.
 */
#include "tovan/wire_formats/thinking.hpp"

#include <gtest/gtest.h>

#include "tovan/provider_testing/fake_catalog.hpp"

namespace tovan::wire_formats {

using namespace tovan::provider;

namespace {

using provider_testing::CatalogScope;
using provider_testing::FakeCatalog;

// The two catalog fields that the type rows vary, so a row need not spell out a whole
// CanonicalModel.
struct Record {
  std::optional<bool> reasoning;
  std::optional<ThinkingMode> mode;
};

struct TypeCase {
  const char* what;
  std::optional<bool> reasoning;
  // Without a value the catalog holds nothing for the model, which is a different case from a
  // record whose fields are empty.
  std::optional<Record> record;
  const char* params;  // request parameters as JSON
  ThinkingType expected;
};

TEST(ThinkingType, DecidedByFlagCatalogEffortAndBudget) {
  using T = ThinkingType;
  using M = ThinkingMode;
  // The rows fix which input wins. A false flag beats everything, and with no flag the record must
  // say reasoning is true. Always-on adaptive then outranks effort "off", and "off" outranks a
  // budget. With no usable effort word a numeric budget turns thinking on: 2000 does, the text
  // "2000" does not.
  const TypeCase cases[] = {
      {"flag false beats the catalog", false, Record{true, M::Enabled}, R"({"thinking_effort":"high"})", T::Disabled},
      {"no flag, no record", std::nullopt, std::nullopt, R"({"thinking_effort":"high"})", T::Disabled},
      {"no flag, record without reasoning", std::nullopt, Record{std::nullopt, M::Enabled}, R"({"thinking_effort":"high"})",
       T::Disabled},
      {"no flag, record thinks", std::nullopt, Record{true, std::nullopt}, R"({"thinking_effort":"high"})", T::Enabled},
      {"always on adaptive ignores Off", true, Record{std::nullopt, M::AlwaysOnAdaptive}, R"({"thinking_effort":"off"})",
       T::Adaptive},
      {"effort off", true, std::nullopt, R"({"thinking_effort":"off","budget_tokens":4000})", T::Disabled},
      {"no effort, no budget", true, std::nullopt, "{}", T::Disabled},
      {"no effort, budget as text", true, std::nullopt, R"({"budget_tokens":"2000"})", T::Disabled},
      {"no effort, budget", true, std::nullopt, R"({"budget_tokens":2000})", T::Enabled},
      {"no effort, budget, adaptive mode", true, Record{std::nullopt, M::Adaptive}, R"({"budget_tokens":2000})", T::Adaptive},
      {"effort, enabled mode", true, Record{std::nullopt, M::Enabled}, R"({"thinking_effort":"low"})", T::Enabled},
      {"unknown effort word counts as none", true, std::nullopt, R"({"thinking_effort":"turbo"})", T::Disabled},
  };
  for (const auto& c : cases) {
    // A fresh catalog per row keeps one row's record from deciding the next.
    auto catalog = std::make_shared<FakeCatalog>();
    catalog->only_provider = "databricks";
    if (c.record) {
      CanonicalModel m;
      m.reasoning = c.record->reasoning;
      m.thinking_mode = c.record->mode;
      catalog->records["claude-x"] = m;
    }
    CatalogScope scope(catalog);
    auto config = ModelConfig::for_model("claude-x");
    // Assigned after for_model, so the row's flag, even an empty one, replaces whatever for_model
    // put there.
    config.reasoning = c.reasoning;
    config.request_params = Json::parse(c.params);
    EXPECT_EQ(thinking_type("databricks", config), c.expected) << c.what;
    // The record is looked up under the caller's provider name only.
    if (c.record && !c.reasoning) {
      // Rows with a flag are left out because they can think without a record: flag true with a
      // budget of 2000 gives Enabled on its own.
      EXPECT_EQ(thinking_type("anthropic", config), ThinkingType::Disabled) << c.what;
    }
  }
}

TEST(ThinkingBudget, ParameterRaisedToTheFloorElseByEffort) {
  // Whole numbers below 1024 are raised to it, so 500 and -5 both give 1024. Text, a fraction and
  // 3000000000 are passed over and the effort decides, although the last would fit the unsigned
  // result. No effort gives the same 16000 as "high".
  const std::pair<const char*, std::uint32_t> cases[] = {
      {R"({"budget_tokens":2000})", 2000},
      {R"({"budget_tokens":500})", 1024},
      {R"({"budget_tokens":-5})", 1024},
      {R"({"budget_tokens":"2000","thinking_effort":"low"})", 4000},
      {R"({"budget_tokens":2000.5})", 16000},
      {R"({"budget_tokens":3000000000,"thinking_effort":"max"})", 32000},
      {R"({"thinking_effort":"off"})", 1024},
      {R"({"thinking_effort":"medium"})", 10000},
      {R"({"thinking_effort":"high"})", 16000},
      {"{}", 16000},
  };
  for (const auto& [params, expected] : cases) {
    auto config = ModelConfig::for_model("claude-x");
    config.request_params = Json::parse(params);
    EXPECT_EQ(thinking_budget_tokens(config), expected) << params;
  }
}

}  // namespace
}  // namespace tovan::wire_formats
