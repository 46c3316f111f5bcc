/*
 * Checks the rules that derive a model's abilities, limits and prices from its name, its
 * configuration and a catalog. Most tests are tables of names with expected answers, where near
 * misses matter as much as matches. The model info test installs a small catalog of its own and
 * takes it out again at the end, since the lookup reaches it through installed state rather than a
 * parameter. One further test drives a single-reply stream by hand.
 */
#include "tovan/provider/model_capabilities.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/provider/model_info.hpp"

namespace tovan::provider {
namespace {

// The suffix is removed only together with a recognised model: o3-high becomes o3 with effort
// high, while gpt-4o-high is left whole. The words are also translated, xhigh to max and none to
// off, and an upper-case HIGH is not taken as a suffix.
TEST(ModelCapabilities, EffortSuffixMovesIntoTheRequestParameters) {
  struct Case {
    const char* name;
    const char* expected_name;
    std::optional<std::string> effort;  // the thinking_effort written, if any
  };
  const Case cases[] = {
      {"o3-high", "o3", "high"},
      {"gpt-5-xhigh", "gpt-5", "max"},
      {"o4-mini-none", "o4-mini", "off"},
      {"grok-4.3-low", "grok-4.3", "low"},
      {"gpt-5-HIGH", "gpt-5-HIGH", std::nullopt},
      {"gpt-4o-high", "gpt-4o-high", std::nullopt},
      {"o3", "o3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = ModelConfig::for_model(c.name);
    apply_effort_suffix(config);
    EXPECT_EQ(config.model_name, c.expected_name) << c.name;
    if (c.effort) {
      ASSERT_TRUE(config.request_params) << c.name;
      // Comparing the whole compact text also proves that no other parameter was written.
      EXPECT_EQ(compact(*config.request_params), R"({"thinking_effort":")" + *c.effort + R"("})") << c.name;
    } else {
      EXPECT_FALSE(config.request_params) << c.name;
    }
  }

  // A stored effort wins; the name is stripped all the same.
  auto stored = ModelConfig::for_model("o3-high");
  stored.request_params = Json::parse(R"({"cache_ttl":"1h","thinking_effort":"low"})");
  apply_effort_suffix(stored);
  EXPECT_EQ(stored.model_name, "o3");
  EXPECT_EQ(compact(*stored.request_params), R"({"cache_ttl":"1h","thinking_effort":"low"})");
}

// The names exercise the rules alone; "non-reasoning" must give false although it contains
// "reasoning". The last check sets the flag to false on o3, which the name rules would call true,
// and the flag wins.
TEST(ModelCapabilities, ReasoningFlagBeforeTheNameRules) {
  const std::pair<const char*, bool> names[] = {
      {"claude-3-haiku", true},          {"my-model-non-reasoning", false}, {"grok-4-fast-non-reasoning", false},
      {"grok-4-fast-reasoning", true},   {"o3-mini", true},                 {"gemini-3-pro", true},
      {"gpt-4o", false},
  };
  for (const auto& [name, expected] : names) {
    EXPECT_EQ(is_reasoning_model(ModelConfig::for_model(name)), expected) << name;
  }
  auto told = ModelConfig::for_model("o3");
  told.reasoning = false;
  EXPECT_FALSE(is_reasoning_model(told));
}

TEST(ModelCapabilities, KnownLimitsByExactThenUniqueCaseFoldedName) {
  using context_limit::limit_for_model;
  // Two entries match when case is ignored and neither is exact, so the answer is none rather than
  // a pick between 1 and 2. Adding an exact gpt-4o entry settles it at 3.
  EXPECT_EQ(limit_for_model({{"GPT-4o", 1}, {"gpt-4O", 2}}, "gpt-4o"), std::nullopt);
  EXPECT_EQ(limit_for_model({{"GPT-4o", 1}}, "gpt-4o"), 1u);
  EXPECT_EQ(limit_for_model({{"GPT-4o", 1}, {"gpt-4O", 2}, {"gpt-4o", 3}}, "gpt-4o"), 3u);
  EXPECT_EQ(limit_for_model({}, "gpt-4o"), std::nullopt);
  // A shared prefix is not a match.
  EXPECT_EQ(limit_for_model({{"gpt-4", 1}}, "gpt-4o"), std::nullopt);
}

TEST(ModelCapabilities, OneReplyAsAStreamOfOneItem) {
  ProviderUsage usage;
  usage.model = "m";
  usage.usage.input_tokens = 3;
  auto stream = single_message_stream(conversation::Message::assistant().with_text("whole"), usage);
  // The lambda captures nothing and takes the stream as a pointer, which the coroutine keeps in
  // its own frame; stream stays owned by the test until the run is over.
  auto drain = [](MessageStream* s) -> Task<std::vector<std::optional<std::expected<StreamItem, ProviderError>>>> {
    std::vector<std::optional<std::expected<StreamItem, ProviderError>>> out;
    // Two pulls: the first must give the reply together with its usage, the second an empty
    // optional that marks the end.
    for (int i = 0; i < 2; ++i) {
      auto item = co_await s->next();
      out.push_back(std::move(item));
    }
    co_return out;
  };
  auto pulled = loopback::run_task(drain(stream.get()));
  ASSERT_EQ(pulled.size(), 2u);
  ASSERT_TRUE(pulled[0] && *pulled[0]);
  EXPECT_EQ((*pulled[0])->usage, usage);
  ASSERT_TRUE((*pulled[0])->message);
  EXPECT_EQ((*pulled[0])->message->content.size(), 1u);
  EXPECT_FALSE(pulled[1]);
}

TEST(ModelCapabilities, PricesByKindOfProvider) {
  const ModelPrices listed{3e-6, 15e-6, 3e-7, 3.75e-6};
  const ModelPrices zero_input{0.0, 15e-6, {}, {}};
  const ModelPrices own{1e-6, 2e-6, {}, {}};
  // Counts calls to has_own, to show that the provider's own prices are fetched only when they are
  // needed.
  int asked = 0;
  const auto has_own = [&]() -> std::optional<ModelPrices> {
    ++asked;
    return own;
  };
  const auto has_none = []() -> std::optional<ModelPrices> { return std::nullopt; };
  // ollama and local get no prices at all, even though a listed set and an own set are both on
  // offer.
  EXPECT_EQ(prices_for_provider("ollama", listed, has_own), ModelPrices{});
  EXPECT_EQ(prices_for_provider("local", listed, has_own), ModelPrices{});
  EXPECT_EQ(prices_for_provider("tetrate", listed, has_own), listed);
  EXPECT_EQ(asked, 0);
  // For a reseller, a listed input price of zero is not accepted and its own prices are used
  // instead.
  EXPECT_EQ(prices_for_provider("tetrate", zero_input, has_own), own);
  // A listing with only its first price is incomplete, and with no own prices to turn to the
  // result is empty rather than partial.
  EXPECT_EQ(prices_for_provider("bedrock", ModelPrices{1e-6, {}, {}, {}}, has_none), ModelPrices{});
  // openai is not treated as a reseller, so the same zero input price is kept as listed.
  EXPECT_EQ(prices_for_provider("openai", zero_input, has_own), zero_input);
  EXPECT_FALSE(is_reseller_provider("Azure"));
  EXPECT_TRUE(is_reseller_provider("databricks_v2"));
}

// A catalog that maps just two names, known and claude-next. Lookup goes through the mapping
// first, so other names yield nothing, although record itself answers for whatever id it is given.
// Both models share a limit of 200'000, but only known has its reasoning flag set, which lets the
// test tell a catalog answer from a fallback.
class OneModelCatalog final : public CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return std::nullopt; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view model) const override {
    if (model == "known" || model == "claude-next") {
      return "vendor/" + std::string(model);
    }
    return std::nullopt;
  }
  std::optional<CanonicalModel> lookup_canonical_model(std::string_view p, std::string_view model) const override {
    auto id = map_to_canonical_model(p, model);
    return id ? record(*id) : std::nullopt;
  }
  std::optional<CanonicalModel> record(std::string_view id) const override {
    CanonicalModel m;
    m.id = std::string(id);
    m.context_limit = 200'000;
    if (id == "vendor/known") {
      m.reasoning = false;
    }
    return m;
  }
};

TEST(ModelCapabilities, ModelInfoFallsBackToTheNameRules) {
  install_canonical_catalog(std::make_shared<OneModelCatalog>());
  const auto known = ModelInfo::from_canonical("p", "known");
  EXPECT_EQ(known.context_limit, 200'000u);
  EXPECT_EQ(known.reasoning, false);
  // The catalog knows it but does not say whether it reasons.
  const auto silent = ModelInfo::from_canonical("p", "claude-next");
  EXPECT_EQ(silent.context_limit, 200'000u);
  EXPECT_EQ(silent.reasoning, true);
  // Unknown: no limit, the flag from the name with its effort word removed.
  const auto unknown = ModelInfo::from_canonical("p", "o3-high");
  EXPECT_EQ(unknown.name, "o3-high");
  EXPECT_FALSE(unknown.context_limit);
  EXPECT_EQ(unknown.reasoning, true);
  // Takes the catalog out again so that tests run later in this process do not see it.
  install_canonical_catalog(nullptr);
}

}  // namespace
}  // namespace tovan::provider
