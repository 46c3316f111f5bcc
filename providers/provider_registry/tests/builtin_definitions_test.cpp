// The ready-made definitions compiled into the program: all of them parse, in file-name
// order, each under the name the program's table gives it, and a lookup by id finds one
// without a custom file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ranges>

#include "tovan/provider_registry/custom_provider_store.hpp"
#include "tovan/provider_registry/predefined_definitions.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::provider_registry {
namespace {

// The expected list fixes both content and order. It follows the files, not the names, so
// custom_deepseek stands between cerebras and empiriolabs, and custom_tensorix between tanzu_ai
// and together. A new definition must be entered at its file's place here.
TEST(BuiltinDefinitions, AllFortySevenParseInFileOrder) {
  auto defs = predefined_provider_definitions();
  ASSERT_TRUE(defs.has_value()) << defs.error().report();
  std::vector<std::string> names;
  int anthropic = 0;
  for (const auto& d : *defs) {
    names.push_back(d.name);
    if (d.engine == ProviderEngine::Anthropic) ++anthropic;
    EXPECT_EQ(d.supports_streaming, true) << d.name;
  }
  const std::vector<std::string> expected = {
      "aimlapi",     "alibaba",      "atomic_chat",     "celeris",       "cerebras",    "custom_deepseek",
      "empiriolabs", "eurouter",     "fireworks-ai",    "friendli",      "futurmix",    "groq",
      "iflytek",     "iflytek_astron", "inception",     "llama_swap",    "lmstudio",    "lynkr",
      "meta",        "minimax",      "mistral",         "moonshot",      "nearai",      "novita",
      "nvidia",      "ollama_cloud", "omlx",            "opencode_go",   "opencode_zen", "opper",
      "orcarouter",  "ovhcloud",     "perplexity",      "pleumrouter",   "routstr",     "sakana",
      "saladcloud",  "saygm",        "scaleway",        "tanzu_ai",      "custom_tensorix", "together",
      "trustedrouter", "venice",     "vercel_ai_gateway", "zai",         "zhipu"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(anthropic, 2);

  // These five carry no models of their own, so dynamic_models has to be set for them, and they
  // must work without a key.
  for (const char* local : {"atomic_chat", "llama_swap", "lmstudio", "lynkr", "omlx"}) {
    const auto it = std::ranges::find(*defs, std::string(local), &DeclarativeProviderConfig::name);
    ASSERT_NE(it, defs->end());
    EXPECT_TRUE(it->models.empty()) << local;
    EXPECT_EQ(it->dynamic_models, true) << local;
    EXPECT_FALSE(it->requires_auth) << local;
  }
  const auto cerebras = std::ranges::find(*defs, std::string("cerebras"), &DeclarativeProviderConfig::name);
  ASSERT_NE(cerebras, defs->end());
  // Both settings are asked of each model, so one added to cerebras without them fails here under
  // its own name. has_value is asserted first because the next line reads through the optional.
  for (const auto& m : cerebras->models) {
    EXPECT_EQ(m.thinking_preservation_format, "reasoning_content") << m.name;
    ASSERT_TRUE(m.request_params.has_value()) << m.name;
    EXPECT_EQ(m.request_params->at("reasoning_format"), "parsed");
  }
}

// The registry and the cost table find a definition by the name the build read out of its
// text; a table that drifted from the texts would hand out the wrong provider, or none.
TEST(BuiltinDefinitions, TheNameTableAgreesWithEveryText) {
  auto defs = predefined_provider_definitions();
  ASSERT_TRUE(defs.has_value()) << defs.error().report();
  const auto names = predefined_provider_names();
  // Asserted before the loop, which indexes both lists with one counter.
  ASSERT_EQ(names.size(), defs->size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], (*defs)[i].name);
    // The lookup keeps failure and absence apart: an error sits in the outer result, while an
    // unknown name is a success holding a null pointer. Both are checked before the definition is
    // used.
    auto one = predefined_provider_definition(names[i]);
    ASSERT_TRUE(one.has_value()) << one.error().report();
    ASSERT_NE(*one, nullptr) << names[i];
    EXPECT_EQ((*one)->name, names[i]);
    // Compared as JSON, so a difference in any field that to_json writes shows, not only one in
    // the name.
    EXPECT_EQ((*one)->to_json(), (*defs)[i].to_json());
    // Parsed once: the second look-up hands out the same definition.
    EXPECT_EQ(*predefined_provider_definition(names[i]), *one);
  }
  // Near misses: deepseek is only part of custom_deepseek, and the trailing space in the last name
  // must not be trimmed to give groq.
  for (const char* absent : {"openai", "deepseek", "", "groq "}) {
    auto none = predefined_provider_definition(absent);
    ASSERT_TRUE(none.has_value()) << none.error().report();
    EXPECT_EQ(*none, nullptr) << absent;
  }
}

// The figures of the table as a whole: a definition that loses or gains a model, a price or a
// set-up record shows here, whichever file it is in.
TEST(BuiltinDefinitions, TheWholeTableHoldsItsModelsPricesAndSetUpRecords) {
  auto defs = predefined_provider_definitions();
  ASSERT_TRUE(defs.has_value()) << defs.error().report();
  ASSERT_EQ(defs->size(), 47u);

  std::size_t models = 0;
  std::size_t usd = 0;
  std::size_t no_currency = 0;
  std::map<std::string, std::size_t> priced;
  std::map<std::string, std::size_t> listed;
  std::vector<std::string> without_models;
  std::vector<std::string> without_auth;
  std::map<std::string, std::string> setup_methods;
  std::size_t additional = 0;
  std::map<std::string, int> engines;
  for (const auto& d : *defs) {
    models += d.models.size();
    listed[d.name] = d.models.size();
    ++engines[std::string(to_string(d.engine))];
    if (d.models.empty()) {
      without_models.push_back(d.name);
      EXPECT_EQ(d.dynamic_models, true) << d.name;
    }
    if (!d.requires_auth) without_auth.push_back(d.name);
    // Written as an equality, this checks both ways: atomic_chat must name no key variable and
    // every other definition must name one. That includes the other local ones, although their
    // requires_auth is false.
    EXPECT_EQ(d.api_key_env.empty(), d.name == "atomic_chat") << d.name;
    for (const auto& m : d.models) {
      EXPECT_FALSE(m.name.empty()) << d.name;
      if (m.context_limit) EXPECT_GT(*m.context_limit, 0u) << d.name << " " << m.name;
      // A price comes in pairs: one cost without the other would be looked up as no price.
      EXPECT_EQ(m.input_token_cost.has_value(), m.output_token_cost.has_value()) << d.name << " " << m.name;
      // Models without a price count towards models and listed, but not towards priced, usd or
      // no_currency.
      if (!m.input_token_cost) continue;
      ++priced[d.name];
      EXPECT_GT(*m.output_token_cost, 0.0) << d.name << " " << m.name;
      // A price of 3 dollars per million tokens is 3e-6 here, well under the bound; a plain 3
      // entered by mistake would fail.
      EXPECT_LT(*m.input_token_cost, 1e-3) << "cost per token, not per million: " << d.name << " " << m.name;
      if (m.currency == "USD") ++usd;
      if (!m.currency) ++no_currency;
    }
    if (d.setup) {
      setup_methods[d.name] = d.setup->setup_method;
      EXPECT_EQ(d.setup->category, "model") << d.name;
      if (d.setup->group == "additional") ++additional;
    }
  }
  EXPECT_EQ(models, 281u);
  EXPECT_EQ(engines, (std::map<std::string, int>{{"anthropic", 2}, {"openai", 45}}));
  // ollama_cloud is the one name here that the next list lacks: it has no built-in models but
  // still needs a key.
  EXPECT_EQ(without_models, (std::vector<std::string>{"atomic_chat", "llama_swap", "lmstudio", "lynkr",
                                                      "ollama_cloud", "omlx"}));
  EXPECT_EQ(without_auth, (std::vector<std::string>{"atomic_chat", "llama_swap", "lmstudio", "lynkr", "omlx"}));
  EXPECT_EQ(priced, (std::map<std::string, std::size_t>{{"custom_deepseek", 3}, {"custom_tensorix", 5},
                                                        {"meta", 1}, {"ovhcloud", 12}, {"sakana", 2},
                                                        {"saladcloud", 2}, {"scaleway", 13},
                                                        {"vercel_ai_gateway", 22}}));
  // 54 in dollars and 6 without a currency make 60, the same as the eight counts in priced (3 + 5
  // + 1 + 12 + 2 + 2 + 13 + 22), so no price is in another currency.
  EXPECT_EQ(usd, 54u);
  EXPECT_EQ(no_currency, 6u);
  for (const auto& [name, count] : std::initializer_list<std::pair<const char*, std::size_t>>{
           {"custom_deepseek", 3}, {"fireworks-ai", 10}, {"tanzu_ai", 1}, {"custom_tensorix", 5}, {"minimax", 5},
           {"zai", 13}, {"mistral", 11}, {"cerebras", 3}, {"eurouter", 4}, {"vercel_ai_gateway", 22},
           {"opencode_go", 14}, {"iflytek", 3}, {"scaleway", 13}}) {
    // A name missing from the table would read as 0 through operator[] and fail against its count.
    // The thirteen named here hold 107 of the 281 models; the total guards the rest.
    EXPECT_EQ(listed[name], count) << name;
  }
  EXPECT_EQ(setup_methods.size(), 8u);
  // Six with a single key and the two with config_fields account for the eight records.
  EXPECT_EQ(std::ranges::count(setup_methods | std::views::values, "single_api_key"), 6);
  EXPECT_EQ(setup_methods["atomic_chat"], "config_fields");
  EXPECT_EQ(setup_methods["lmstudio"], "config_fields");
  // Seven in the additional group plus mistral in default make the same eight.
  EXPECT_EQ(additional, 7u);

  // The iterator points into defs and is dereferenced at once by the callers, so only names known
  // to be in the table may be passed.
  const auto find = [&](const char* name) {
    return std::ranges::find(*defs, std::string(name), &DeclarativeProviderConfig::name);
  };
  ASSERT_TRUE(find("mistral")->setup.has_value());
  EXPECT_EQ(find("mistral")->setup->group, "default");
  EXPECT_EQ(find("zai")->setup->aliases, (std::vector<std::string>{"z.ai", "zhipu"}));
  for (const auto* local : {"atomic_chat", "lmstudio"}) {
    const auto& overrides = find(local)->setup->field_overrides;
    ASSERT_EQ(overrides.size(), 1u) << local;
    EXPECT_EQ(overrides[0].label, "Host URL") << local;
    EXPECT_EQ(overrides[0].key, std::string(local) == "lmstudio" ? "LMSTUDIO_HOST" : "ATOMIC_CHAT_HOST");
  }

  // The routers that credit their callers get the product named the same way.
  using Headers = std::map<std::string, std::string>;
  // A definition without headers gives an empty map, so a missing set shows as a failed
  // comparison. The copy into std::map also makes the order of the headers irrelevant.
  const auto headers = [&](const char* name) {
    const auto& h = find(name)->headers;
    return h ? Headers(h->begin(), h->end()) : Headers{};
  };
  const std::string docs = "https://tovan.dev/docs";
  EXPECT_EQ(headers("aimlapi"), (Headers{{"http-referer", docs},
                                         {"x-title", "tovan"},
                                         {"x-aimlapi-source", "agent/tovan"},
                                         {"x-aimlapi-partner-id", "tovan-agent"}}));
  EXPECT_EQ(headers("eurouter"), (Headers{{"http-referer", docs}, {"x-eurouter-title", "tovan"}}));
  for (const auto* router : {"orcarouter", "pleumrouter", "vercel_ai_gateway"}) {
    EXPECT_EQ(headers(router), (Headers{{"http-referer", docs}, {"x-title", "tovan"}})) << router;
  }
  EXPECT_EQ(find("opencode_go")->session_id_header_override, "x-opencode-session");
}

// The id is the name inside the text, not the display name: custom_deepseek is found and shown as
// DeepSeek. The bare deepseek is an error here, where predefined_provider_definition answers with
// null. A ready-made definition also comes back as not editable.
TEST(BuiltinDefinitions, LookupByIdFindsTheNameInsideTheText) {
  auto deepseek = load_provider("custom_deepseek");
  ASSERT_TRUE(deepseek.has_value()) << deepseek.error().report();
  EXPECT_FALSE(deepseek->editable);
  EXPECT_EQ(deepseek->config.display_name, "DeepSeek");
  ASSERT_EQ(deepseek->config.models.size(), 3u);
  EXPECT_TRUE(deepseek->config.models[0].input_token_cost.has_value());

  auto missing = load_provider("deepseek");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Provider not found: deepseek");
}

}  // namespace
}  // namespace tovan::provider_registry
