/*
 * Tests pricing from plain arithmetic up to lookups in definition files and a catalog. The path,
 * estimate and merge tests run over tables of cases, while the CustomFileTest fixture writes
 * definitions under a temporary configuration root and reads the captured warnings. The
 * environment variable, the captured log and the installed catalog are shared by the whole
 * process. That is why root() has to run before a path is resolved, and why files, warnings and
 * the catalog are reset between tests.
 */
#include "tovan/canonical_cost/canonical_cost.hpp"
#include "tovan/log_capture/log_capture.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tovan/log/filter.hpp"
#include "tovan/log/layer.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::canonical_cost {
namespace {

using provider::Pricing;
using provider::Usage;
constexpr auto none = std::nullopt;

// The configuration folder of this process moves under a private temporary root.
const std::filesystem::path& root() {
  // The static initializer runs on the first call only, so the folder is made and the variable set
  // once, before the caller goes on to resolve a path.
  static const std::filesystem::path dir = [] {
    // The process id keeps test runs going on side by side out of each other's folder.
    auto base = std::filesystem::temp_directory_path() / fmt::format("tovan-cost-test-{}", ::getpid());
    std::filesystem::create_directories(base);
    ::setenv("TOVAN_PATH_ROOT", base.c_str(), 1);
    return base;
  }();
  return dir;
}

struct RemoveRoot : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // run.
    std::filesystem::remove_all(root(), ec);
  }
};
// Registered during static initialization, before the tests start. GoogleTest takes ownership of
// the object, so nothing here deletes it.
[[maybe_unused]] auto* const remove_root = ::testing::AddGlobalTestEnvironment(new RemoveRoot);

class CustomFileTest : public ::testing::Test {
protected:
  // The root is set up first so that paths fall under the temporary folder; then warnings left by
  // earlier tests are dropped, so each test counts its own.
  void SetUp() override {
    (void)root();
    (void)log_capture::LogCapture::get().take_warnings();
  }
  void TearDown() override {
    std::error_code ec;
    // The id "p" serves only to get a path. Its parent is the folder shared by all ids, so files
    // written under other names go as well.
    std::filesystem::remove_all(provider_registry::custom_provider_file_path("p").value().parent_path(), ec);
  }
  static void write(std::string_view id, std::string_view text) {
    auto path = provider_registry::custom_provider_file_path(id).value();
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test reads it.
    std::ofstream(path) << text;
  }
};

// Prices are per single token: 3e-6 here shows up as 3 in a merged Pricing.
ModelInfo priced(std::string name, double in, double out) {
  ModelInfo m;
  m.name = std::move(name);
  m.input_token_cost = in;
  m.output_token_cost = out;
  return m;
}

// Refused are the empty id, both kinds of slash and control characters, among them 0x7f and
// U+0085, which is the two bytes c2 85 in UTF-8. The error repeats the id unchanged, or says
// <empty>.
TEST(CustomProviderFilePath, RefusesIdsThatAreNotPlainFileNames) {
  (void)root();
  struct Case {
    std::string id;
    std::string error;
  };
  const Case refused[] = {
      {"", "Invalid provider id: <empty>"},
      {"a/b", "Invalid provider id: a/b"},
      {"..\\x", "Invalid provider id: ..\\x"},
      {std::string("a\nb"), "Invalid provider id: a\nb"},
      {std::string("a\x7f"), "Invalid provider id: a\x7f"},
      {std::string("a\xc2\x85"), "Invalid provider id: a\xc2\x85"},
  };
  for (const auto& c : refused) {
    auto path = provider_registry::custom_provider_file_path(c.id);
    ASSERT_FALSE(path.has_value()) << c.id;
    EXPECT_EQ(path.error().message(), c.error);
  }
  // A dot, a space and a letter outside ASCII are all accepted, and .json is added after the dot
  // instead of replacing what follows it.
  auto ok = provider_registry::custom_provider_file_path("my.provider \xc3\xa9");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->filename(), "my.provider \xc3\xa9.json");
  EXPECT_EQ(ok->parent_path().filename(), "custom_providers");
}

TEST(EstimateCost, CachedTokensArePricedApartFromUncachedOnes) {
  struct Case {
    Pricing pricing;
    Usage usage;
    std::optional<double> cost;
  };
  // Pricing lists input, output, cache read and cache write; Usage has cache read and cache write
  // in its last two places, and its third value plays no part in the estimate.
  const Case cases[] = {
      {{3.0, 15.0, 0.3, 3.75}, {1000, 500, none, 200, 100}, (700 * 3.0 + 200 * 0.3 + 100 * 3.75 + 500 * 15.0) / 1e6},
      // Missing cache prices fall back to the input price.
      {{2.0, 8.0, none, none}, {1000, 10, none, 400, 100}, (500 * 2.0 + 400 * 2.0 + 100 * 2.0 + 10 * 8.0) / 1e6},
      // More cached than input: uncached is raised to zero; negative counts count as zero.
      {{1.0, 1.0, 0.5, 2.0}, {100, -5, none, 150, none}, (0 + 150 * 0.5) / 1e6},
      {{1.0, 1.0, none, none}, {}, 0.0},
      {{none, 1.0, none, none}, {10, 10, none, none, none}, none},
      {{1.0, none, none, none}, {10, 10, none, none, none}, none},
  };
  for (const auto& c : cases) {
    // Exact equality holds because the expected sums are written in the same order as in
    // estimate_cost. Rows lacking an input or output price expect none, not zero.
    EXPECT_EQ(estimate_cost(c.pricing, c.usage), c.cost);
  }
}

// The second "m" has both prices, yet the first one, which lacks an output price, decides and the
// answer is none. "A" does not find "a", since names are compared exactly.
TEST(PricedModel, OnlyTheFirstEntryOfANameCounts) {
  ModelInfo unpriced;
  unpriced.name = "m";
  unpriced.input_token_cost = 1e-6;
  const std::vector<ModelInfo> models{priced("a", 1e-6, 2e-6), unpriced, priced("m", 1e-6, 1e-6)};
  EXPECT_EQ(priced_model(models, "a"), models[0]);
  EXPECT_EQ(priced_model(models, "m"), none);
  EXPECT_EQ(priced_model(models, "A"), none);
}

// Each row gives the three sources and the merged result. The sources state prices differently:
// Pricing per million tokens, ModelInfo per single token, so 3e-6 matches 3.
TEST(MergePricing, CustomWinsThenNonZeroCanonicalThenBuiltIn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<Pricing> canonical;
    std::optional<ModelInfo> builtin;
    std::optional<ModelInfo> custom;
    std::optional<Pricing> expected;
  };
  const Case cases[] = {
      {"nothing", none, none, none, none},
      {"canonical only", Pricing{1, 2, 0.1, 1.25}, none, none, Pricing{1, 2, 0.1, 1.25}},
      {"built-in only", none, priced("m", 3e-6, 4e-6), none, Pricing{3, 4, none, none}},
      {"zero canonical filled from built-in", Pricing{0.0, none, 0.5, none}, priced("m", 3e-6, 4e-6), none,
       Pricing{3, 4, 0.5, none}},
      {"non-zero canonical beats built-in", Pricing{1, 2, none, 7}, priced("m", 3e-6, 4e-6), none,
       Pricing{1, 2, none, 7}},
      {"custom over everything, cache prices kept", Pricing{1, 2, 0.1, 1.25}, priced("m", 3e-6, 4e-6),
       priced("m", 5e-6, 6e-6), Pricing{5, 6, 0.1, 1.25}},
      {"free custom model drops cache prices", Pricing{1, 2, 0.1, 1.25}, none, priced("m", 0.0, 0.0),
       Pricing{0, 0, none, none}},
      {"custom alone", none, none, priced("m", 5e-6, 6e-6), Pricing{5, 6, none, none}},
  };
  for (const auto& c : cases) {
    auto got = merge_pricing(c.canonical, c.builtin, c.custom);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) {
      continue;
    }
    // A missing price compares as -1, which no row uses, so missing and present prices cannot pass
    // for each other. The tolerant comparison allows for rounding in the multiplication by a
    // million.
    EXPECT_DOUBLE_EQ(got->input.value_or(-1), c.expected->input.value_or(-1)) << c.name;
    EXPECT_DOUBLE_EQ(got->output.value_or(-1), c.expected->output.value_or(-1)) << c.name;
    // Cache prices are copied and not multiplied, so they can be compared exactly.
    EXPECT_EQ(got->cache_read, c.expected->cache_read) << c.name;
    EXPECT_EQ(got->cache_write, c.expected->cache_write) << c.name;
  }
  // A NaN canonical price is kept rather than filled.
  auto with_nan = merge_pricing(Pricing{nan, 2, none, none}, priced("m", 3e-6, 4e-6), none);
  ASSERT_TRUE(with_nan.has_value());
  // The fallback 0 is not NaN, so a price that went missing fails here as well.
  EXPECT_TRUE(std::isnan(with_nan->input.value_or(0)));
}

// The file is saved for "acme" while the name inside it is "other": the lookup goes by the file's
// id.
TEST_F(CustomFileTest, ReadsThePricedModelOfTheUsersDefinition) {
  write("acme", R"({"name":"other","engine":"openai","display_name":"A","base_url":"u",)"
                R"("models":[{"name":"big","context_limit":1000,"input_token_cost":0.000002,"output_token_cost":0.00001}]})");
  auto info = custom_model_info("acme", "big");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->input_token_cost, 0.000002);
  // An unknown model, an absent file and a refused id are ordinary misses: each gives none, and
  // the check after them expects no warning.
  EXPECT_EQ(custom_model_info("acme", "small"), none);
  EXPECT_EQ(custom_model_info("absent", "big"), none);
  EXPECT_EQ(custom_model_info("bad/id", "big"), none);
  EXPECT_TRUE(log_capture::LogCapture::get().take_warnings().empty());

  // The same file through the full lookup: 0.000002 and 0.00001 per token become 2 and 10 per
  // million.
  auto pricing = model_pricing("acme", "big");
  ASSERT_TRUE(pricing.has_value());
  EXPECT_DOUBLE_EQ(*pricing->input, 2.0);
  EXPECT_DOUBLE_EQ(*pricing->output, 10.0);
  EXPECT_EQ(model_pricing("acme", "small"), none);
}

TEST_F(CustomFileTest, UnusableFilesWarnAndGiveNothing) {
  write("broken", "{ not json");
  EXPECT_EQ(custom_model_info("broken", "m"), none);
  auto lines = log_capture::LogCapture::get().take_warnings();
  // An assertion that ends the test, so lines[0] is not read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "WARN tovan::providers::canonical_cost custom provider config failed to parse; cost fallback disabled "
            "provider=broken error=key must be a string");

  // A folder standing where the file should be does exist, so it passes the quiet check for
  // absence and reaches the warning for unreadable files.
  std::filesystem::create_directories(provider_registry::custom_provider_file_path("folder").value());
  EXPECT_EQ(custom_model_info("folder", "m"), none);
  lines = log_capture::LogCapture::get().take_warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARN tovan::providers::canonical_cost custom provider config unreadable; cost fallback disabled "
                      "path=" + provider_registry::custom_provider_file_path("folder").value().string() + " error=Is a directory");
}

// Covers the three outcomes of apply_cost: a reported cost is kept, a missing one is estimated,
// and without known prices there is none.
TEST_F(CustomFileTest, AnswersAreCostedByTheProviderFirstThenByEstimate) {
  write("acme", R"({"name":"acme","engine":"openai","display_name":"A","base_url":"u",)"
                R"("models":[{"name":"big","context_limit":1000,"input_token_cost":0.000002,"output_token_cost":0.00001}]})");
  provider::ProviderUsage reported;
  reported.model = "big";
  reported.usage = {1000, 100, 1100, none, none};
  reported.cost = 0.5;
  apply_cost(reported, "acme");
  EXPECT_EQ(reported.cost, 0.5);
  EXPECT_EQ(reported.cost_source, provider::UsageCostSource::ProviderReported);

  // The copy still says ProviderReported; only its cost is removed, so the check on the source
  // proves that apply_cost rewrites it. The estimate is (2000 + 1000) / 1e6 = 0.003.
  provider::ProviderUsage estimated = reported;
  estimated.cost.reset();
  apply_cost(estimated, "acme");
  ASSERT_TRUE(estimated.cost.has_value());
  EXPECT_DOUBLE_EQ(*estimated.cost, (1000 * 2.0 + 100 * 10.0) / 1e6);
  EXPECT_EQ(estimated.cost_source, provider::UsageCostSource::Estimated);

  // No provider at all and a provider without prices must end alike: no cost, and the source
  // copied from the reported answer cleared.
  for (std::optional<std::string_view> name : {std::optional<std::string_view>{}, std::optional<std::string_view>{"nobody"}}) {
    provider::ProviderUsage unknown = reported;
    unknown.cost.reset();
    apply_cost(unknown, name);
    EXPECT_EQ(unknown.cost, none);
    EXPECT_EQ(unknown.cost_source, none);
  }
}

// A catalog that knows a single model, acme/big, and answers none to everything else.
class FakeCatalog final : public provider::CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return none; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view) const override {
    return none;
  }
  std::optional<provider::CanonicalModel> lookup_canonical_model(std::string_view p,
                                                                 std::string_view m) const override {
    if (p != "acme" || m != "big") return none;
    provider::CanonicalModel rec;
    rec.id = "acme/big";
    // The zero output price survives in the first check of the next test, where no built-in or
    // custom entry replaces it.
    rec.cost = Pricing{1.0, 0.0, 0.25, none};
    return rec;
  }
  std::optional<provider::CanonicalModel> record(std::string_view) const override { return none; }
};

// First the canonical prices come through alone, then a custom file replaces input and output
// while the cache read price of 0.25 stays. Writing the file between the two lookups is enough, as
// it is read on every call.
TEST_F(CustomFileTest, CanonicalCachePricesSurviveACustomOverride) {
  provider::install_canonical_catalog(std::make_shared<FakeCatalog>());
  EXPECT_EQ(model_pricing("acme", "big"), (Pricing{1.0, 0.0, 0.25, none}));
  write("acme", R"({"name":"acme","engine":"openai","display_name":"A","base_url":"u",)"
                R"("models":[{"name":"big","context_limit":1000,"input_token_cost":0.000003,"output_token_cost":0.000004}]})");
  auto pricing = model_pricing("acme", "big");
  ASSERT_TRUE(pricing.has_value());
  EXPECT_DOUBLE_EQ(*pricing->input, 3.0);
  EXPECT_DOUBLE_EQ(*pricing->output, 4.0);
  EXPECT_EQ(pricing->cache_read, 0.25);
  // The catalog is shared by the whole process, so it is taken out again for the tests that
  // follow.
  provider::install_canonical_catalog(nullptr);
}

}  // namespace
}  // namespace tovan::canonical_cost
