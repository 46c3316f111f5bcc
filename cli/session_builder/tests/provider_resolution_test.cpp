/*
 * Exercises the two steps that settle which provider and model a run uses: resolving the choice
 * from options, stored session, recipe, environment and configuration, then constructing the
 * chosen provider. The tests register scripted provider kinds in the process-wide registry, some
 * with constructors that fail on purpose, and drive both steps to completion on the inherited
 * runtime. Inputs come from a config file and an environment map that the tests rewrite as they
 * go, so the order of statements inside a test matters. Results are checked as values or as the
 * text a user would read.
 */
#include "tovan/session_builder/provider_resolution.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

#include "builder_test_support.hpp"

namespace tovan::session_builder {
namespace {

using provider::ModelConfig;

// Registers a provider kind; an error text makes its constructor fail with it.
void register_kind(async::Runtime& runtime, const std::string& name, std::string default_model,
                   std::optional<std::string> error = std::nullopt) {
  // The registry is shared by the process, so the exclusive lock is held until this function
  // returns, covering the whole registration.
  auto cell = runtime.block_on(provider_registry::init::get_registry()).value();
  std::unique_lock lock(cell->lock);
  provider::ProviderMetadata metadata;
  metadata.name = name;
  metadata.default_model = std::move(default_model);
  // The lambda captures name and error by copy because it runs later, when a provider is
  // constructed, after the parameters here are gone. Registration succeeds even with an error
  // text: the kind is known to the registry and only building it fails, which is what the fallback
  // tests need.
  cell->registry.register_provider(
      std::move(metadata),
      provider_registry::immediate_constructor([name, error](auto&&, auto&&, auto&&, bool) -> tovan::Result<provider::ProviderPtr> {
        if (error) return std::unexpected(tovan::Error(*error));
        return std::make_shared<provider_testing::ScriptedProvider>(name);
      }),
      std::nullopt, false, provider_registry::ProviderType::Custom);
}

class ProviderResolution : public testing::BuilderFixture {
protected:
  ProviderResolution() {
    register_kind(runtime, "alpha", "alpha-default");
    register_kind(runtime, "beta", "beta-default");
  }
  // Kinds registered by one test would otherwise still be there for the next one in the same
  // process.
  ~ProviderResolution() override { provider_registry::init::reset_registry(); }

  // The default empty choice stands for a session with nothing on record.
  BuildResult<ResolvedModel> resolve(const SessionBuildOptions& options, StoredChoice stored = {}) {
    return runtime.block_on(resolve_provider_and_model(options, config(), std::move(stored)));
  }

  // Skips resolution, so a test can hand in a provider that neither the options nor the
  // configuration names.
  BuildResult<CreatedProvider> create(ResolvedModel resolved, const SessionBuildOptions& options) {
    return runtime.block_on(create_provider(std::move(resolved), {}, options, config()));
  }
};

// The settings object is set even when both values are absent, so callers may dereference it to
// add further settings.
recipe::Recipe recipe_with(std::optional<std::string> provider, std::optional<std::string> model) {
  recipe::Recipe r;
  r.settings = recipe::Settings{.tovan_provider = std::move(provider), .tovan_model = std::move(model)};
  return r;
}

// Each row pits sources against each other and names the pair that must win.
TEST_F(ProviderResolution, EachSourceWinsWhereItShould) {
  struct Case {
    const char* what;
    std::string yaml;
    std::map<std::string, std::string> env;
    SessionBuildOptions options;
    StoredChoice stored;
    std::string provider;
    std::string model;
  };
  // Here alpha is both the active provider and the one with an entry, so alpha-entry can only come
  // from this file, while alpha-default and beta-default can only come from the registry.
  const std::string configured =
      "active_provider: alpha\nproviders:\n  alpha: {enabled: true, model: alpha-entry, configured: true}\n";
  auto opts = [](std::optional<std::string> provider, std::optional<std::string> model = std::nullopt,
                 bool resume = false, std::optional<recipe::Recipe> recipe = std::nullopt) {
    SessionBuildOptions o;
    o.model_options.provider = std::move(provider);
    o.model_options.model = std::move(model);
    o.run_behavior.resume = resume;
    o.recipe = std::move(recipe);
    o.run_behavior.interactive = true;
    return o;
  };
  // Passed only by the rows that resume. Its provider equals the configured one, so those rows
  // differ in the model alone.
  const StoredChoice stored{"alpha", session_record::ModelConfig::for_model("stored-model")};
  // A recipe's model is ignored when the recipe names a provider other than the chosen one: with
  // beta chosen, a recipe of alpha and r gives beta-default, while a recipe with r and no provider
  // gives r. Naming a provider also changes what a resumed session yields: with nothing named,
  // stored-model is kept, but naming alpha lets TOVAN_MODEL win with env-model.
  const std::vector<Case> cases = {
      {"the configuration alone", configured, {}, opts({}), {}, "alpha", "alpha-entry"},
      {"the configured provider named, with TOVAN_MODEL", configured, {{"TOVAN_MODEL", "env-model"}}, opts("alpha"),
       {}, "alpha", "env-model"},
      {"no provider named: the recipe's model before TOVAN_MODEL", configured, {{"TOVAN_MODEL", "env-model"}},
       opts({}, {}, false, recipe_with({}, "recipe-model")), {}, "alpha", "recipe-model"},
      {"another provider without a model anywhere", configured, {}, opts("beta"), {}, "beta", "beta-default"},
      {"another provider with its own entry", configured + "  beta: {enabled: true, model: beta-entry}\n", {},
       opts("beta"), {}, "beta", "beta-entry"},
      {"a recipe naming a different provider", configured, {}, opts("beta", {}, false, recipe_with("alpha", "r")), {},
       "beta", "beta-default"},
      {"a recipe naming no provider", configured, {}, opts("beta", {}, false, recipe_with({}, "r")), {}, "beta", "r"},
      {"the resumed session's choice", configured, {}, opts({}, {}, true), stored, "alpha", "stored-model"},
      {"resumed with another model", configured, {}, opts({}, "other", true), stored, "alpha", "other"},
      {"resumed naming the configured provider, with TOVAN_MODEL", configured, {{"TOVAN_MODEL", "env-model"}},
       opts("alpha", {}, true), stored, "alpha", "env-model"},
      {"TOVAN_PROVIDER before active_provider", configured, {{"TOVAN_PROVIDER", "beta"}, {"TOVAN_MODEL", "m"}},
       opts({}), {}, "beta", "m"},
  };
  for (const auto& c : cases) {
    write_config(c.yaml);
    // Starts from an empty environment for each row; a TOVAN_MODEL left over from the second row
    // would otherwise decide the model in later ones.
    env = os::MapEnvironment();
    for (const auto& [k, v] : c.env) env.set(k, v);
    auto resolved = resolve(c.options, c.stored);
    ASSERT_TRUE(resolved) << c.what << ": " << resolved.error().message;
    EXPECT_EQ(resolved->provider_name, c.provider) << c.what;
    EXPECT_EQ(resolved->model_config.model_name, c.model) << c.what;
  }
}

TEST_F(ProviderResolution, MissingProviderOrModelEndsTheBuild) {
  SessionBuildOptions options;
  // No config has been written yet, and the missing provider is reported before the equally
  // missing model.
  auto none = resolve(options);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No provider configured. Run 'tovan configure' first.");

  // The registered alpha-default does not fill the gap for the active provider, unlike beta in the
  // table above, which was named explicitly and got its registered default.
  write_config("active_provider: alpha\n");
  auto no_model = resolve(options);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().message, "No model configured. Run 'tovan configure' first.");

  // There is still no model configured, yet the unknown provider is what gets reported.
  options.model_options.provider = "gamma";
  auto unknown = resolve(options);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Unknown provider: gamma");
}

TEST_F(ProviderResolution, AResumedChoiceKeepsItsSettingsWithTheConfiguredCacheLifetime) {
  // The token limit and the unrelated "other" parameter show that stored settings survive;
  // cache_ttl is the one that must not simply be carried over.
  session_record::ModelConfig kept = session_record::ModelConfig::for_model("stored-model");
  kept.max_tokens = 77;
  kept.request_params = provider::Json{{"cache_ttl", "1h"}, {"other", 1}};
  SessionBuildOptions options;
  options.run_behavior.resume = true;
  options.run_behavior.interactive = true;
  recipe::Recipe warm = recipe_with({}, {});
  warm.settings->temperature = 0.25F;
  options.recipe = warm;

  // With TOVAN_CACHE_TTL unset, the stored 1h is dropped rather than reused, and "other" stays.
  // The recipe's temperature is applied on top of the stored settings.
  auto plain = resolve(options, {"alpha", kept});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->model_config.max_tokens, 77);
  EXPECT_EQ(plain->model_config.request_params, (provider::Json{{"other", 1}}));
  EXPECT_EQ(plain->model_config.temperature, 0.25F);

  // Surrounding blanks and letter case are ignored, so " 1H " becomes 1h.
  env.set("TOVAN_CACHE_TTL", " 1H ");
  auto configured = resolve(options, {"alpha", kept});
  ASSERT_TRUE(configured) << configured.error().message;
  EXPECT_EQ(configured->model_config.request_param_str("cache_ttl"), "1h");

  // The variable still asks for 1h, but a run that is not interactive gets 5m.
  options.run_behavior.interactive = false;
  auto capped = resolve(options, {"alpha", kept});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->model_config.request_param_str("cache_ttl"), "5m");

  // The run is still not interactive, so an invalid value is rejected before the 5m limit could
  // hide it.
  env.set("TOVAN_CACHE_TTL", "2h");
  auto invalid = resolve(options, {"alpha", kept});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "Invalid cache TTL configuration: TOVAN_CACHE_TTL must be '5m' or '1h', got '2h'");
}

TEST_F(ProviderResolution, AResumedProviderWithoutSettingsFallsBackToTheDefault) {
  register_kind(runtime, "gone", "g", "GONE_API_KEY is not set");
  write_config("active_provider: alpha\nproviders:\n  alpha: {enabled: true, model: alpha-entry, configured: true}\n");
  SessionBuildOptions options;
  options.run_behavior.resume = true;
  // Falling back needs a resumed session, no provider named in the options and a default that can
  // be built. The model changes along with the provider: alpha-entry is used, not the session's g.
  auto created = create({"gone", session_record::ModelConfig::for_model("g")}, options);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->provider_name, "alpha");
  EXPECT_EQ(created->model_config.model_name, "alpha-entry");
  EXPECT_EQ(created->provider->get_name(), "alpha");
  EXPECT_EQ(err.str(),
            "Warning: Could not create the session's original provider 'gone' (GONE_API_KEY is not set). Falling "
            "back to the default provider 'alpha'.\n");

  const std::string keyring =
      "Error GONE_API_KEY is not set.\nPlease run 'tovan configure' again, or set the secret key(s) through "
      "environment variables.";
  // Resume is still on and alpha is still configured, so naming the provider is alone what rules
  // out the fallback.
  options.model_options.provider = "gone";
  auto named = create({"gone", session_record::ModelConfig::for_model("g")}, options);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, keyring);

  // Clears the name again, leaving the missing resume flag as the only reason for the failure.
  options.model_options.provider.reset();
  options.run_behavior.resume = false;
  auto fresh = create({"gone", session_record::ModelConfig::for_model("g")}, options);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message, keyring);
}

TEST_F(ProviderResolution, AFailedFallbackReportsTheDefaultProvidersError) {
  register_kind(runtime, "gone", "g", "not configured: gone");
  register_kind(runtime, "also-gone", "h", "ALSO_KEY is not set");
  SessionBuildOptions options;
  options.run_behavior.resume = true;
  // Nothing is configured, so looking up the default fails, and that error replaces the one from
  // "gone".
  auto no_default = create({"gone", session_record::ModelConfig::for_model("g")}, options);
  ASSERT_FALSE(no_default);
  EXPECT_EQ(no_default.error().message, "No provider configured. Run 'tovan configure' first.");

  // The top-level TOVAN_MODEL key supplies the model; without one, resolution would stop before
  // reaching the constructor of also-gone.
  write_config("active_provider: also-gone\nTOVAN_MODEL: h\n");
  auto failed = create({"gone", session_record::ModelConfig::for_model("g")}, options);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Error ALSO_KEY is not set.\n")) << failed.error().message;
}

TEST_F(ProviderResolution, AnErrorThatEndsItsSentenceGetsNoSecondFullStop) {
  register_kind(runtime, "unbuilt", "u", "The unbuilt provider is not available in this build.");
  // Default options do not resume, so the constructor's error is reported directly. Its text
  // already ends in a full stop, and a second one would sit before the line break and defeat the
  // prefix check.
  auto failed = create({"unbuilt", session_record::ModelConfig::for_model("u")}, SessionBuildOptions{});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Error The unbuilt provider is not available in this build.\n"))
      << failed.error().message;
}

}  // namespace
}  // namespace tovan::session_builder
