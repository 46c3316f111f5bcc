/*
 * Checks the source that builds providers from the registry, and the restoring of a stored session
 * through it. A scripted provider takes the place of the "ollama" kind, so no server is needed and
 * the folder handed to the constructor can be observed. Restoring reads the session's provider and
 * model, settles on a usable pair, installs the provider in the agent and writes the outcome back
 * to the session, which is where the tests look for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/registry_provider_source.hpp>
#include <tovan/provider_registry/builtin_constructors.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

// Sets an environment variable for the scope of a test.
struct ScopedVariable {
  // Overwrites a value that is already set. The pointer is kept, not a copy, so the name must
  // outlive the object, as a string literal does.
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  const char* name_;
};

// The registry's "ollama" kind, built as a scripted provider that notes its folder.
class RegistryProviders : public AgentFixture {
protected:
  RegistryProviders() {
    // The registered constructor captures this fixture, so the destructor has to take it out again
    // before the fixture is gone.
    provider_registry::install_builtin_constructor(
        "ollama", provider_registry::immediate_constructor(
                      [this](auto&&, std::optional<provider_registry::WorkingFolderContext> folder, auto&&,
                             bool) -> Result<provider::ProviderPtr> {
                        // Writes "none" when no folder is passed, which a test can tell from a
                        // real path and from a constructor that never ran.
                        built_in = folder ? folder->folder : std::string("none");
                        return std::make_shared<ScriptedProvider>("ollama");
                      }));
  }
  ~RegistryProviders() override { provider_registry::uninstall_builtin_constructor("ollama"); }

  std::string built_in;
  // Writes provider and model directly to the store, as if left by an earlier run, and returns the
  // session as read back afterwards.
  session_record::Session session_with(std::string provider_name, std::string model) {
    auto id = create_session();
    auto update = sessions->update_session(id).provider_name(provider_name).model_config(
        provider::ModelConfig::for_model(model));
    EXPECT_TRUE(runtime.block_on(std::move(update).apply()));
    return runtime.block_on(sessions->get_session(id, false)).value();
  }
  // The settings the session has on record.
  provider::ModelConfig stored_config(const std::string& id) {
    auto s = runtime.block_on(sessions->get_session(id, false)).value();
    return s.model_config.value_or(provider::ModelConfig::for_model("none"));
  }
  RegistryProviderSource source;
};

TEST_F(RegistryProviders, EntriesComeFromTheRegistryAndTheActiveSettings) {
  ScopedVariable active("TOVAN_PROVIDER", "ollama");
  ScopedVariable model("TOVAN_MODEL", "llama3.2");
  EXPECT_EQ(source.active_provider_name(), "ollama");
  EXPECT_EQ(source.active_model_name(), "llama3.2");
  // The kind's default comes from its registration and is not affected by the active model, which
  // is "llama3.2" here.
  EXPECT_EQ(runtime.block_on(source.registered_default_model("ollama")), "qwen3");
  EXPECT_EQ(runtime.block_on(source.registered_default_model("no_such_kind")), std::nullopt);
  auto made = runtime.block_on(source.create("ollama", {}, folder.path()));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ((*made)->get_name(), "ollama");
  EXPECT_EQ(built_in, folder.path().string());
  // An unknown kind has no default model and cannot be created; the first is an empty optional,
  // the second an error.
  EXPECT_FALSE(runtime.block_on(source.create("no_such_kind", {}, folder.path())));
  auto config = source.model_config_for("ollama", "llama3.2");
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->model_name, "llama3.2");
}

TEST_F(RegistryProviders, RestoredSessionsResolveTheirModelOrFallBackToTheActiveProvider) {
  ScopedVariable active("TOVAN_PROVIDER", "ollama");
  ScopedVariable model("TOVAN_MODEL", "llama3.2");
  auto agent = make_agent();

  // The placeholder model becomes the kind's registered default.
  auto placeholder = session_with("ollama", "current");
  ASSERT_TRUE(runtime.block_on(configure_from_session(*agent, placeholder, source)));
  EXPECT_EQ(agent->provider().value()->get_name(), "ollama");
  EXPECT_EQ(stored_config(placeholder.id).model_name, "qwen3");

  // A kind the registry no longer has gives way to the active provider, and the session
  // records the switch.
  auto gone = session_with("retired_kind", "m");
  ASSERT_TRUE(runtime.block_on(configure_from_session(*agent, gone, source)));
  EXPECT_EQ(agent->provider().value()->get_name(), "ollama");
  auto after = runtime.block_on(sessions->get_session(gone.id, false)).value();
  EXPECT_EQ(after.provider_name, "ollama");
  // The model goes with the provider: "m" belonged to the retired kind, so the active model
  // replaces it.
  EXPECT_EQ(stored_config(gone.id).model_name, "llama3.2");
}

TEST_F(RegistryProviders, ARestoredModelTakesTheConfiguredCacheLifetimeInPlaceOfItsOwn) {
  // Gives each part a fresh session with a lifetime of "1h", because configuring writes the result
  // back to the session.
  auto stored = [&] {
    auto id = create_session();
    auto update = sessions->update_session(id).provider_name("ollama").model_config(
        provider::ModelConfig::for_model("llama3.2").with_cache_ttl("1h"));
    EXPECT_TRUE(runtime.block_on(std::move(update).apply()));
    return runtime.block_on(sessions->get_session(id, false)).value();
  };
  {
    auto agent = make_agent();
    auto s = stored();
    ASSERT_TRUE(runtime.block_on(configure_from_session(*agent, s, source)));
    // With no lifetime configured the stored "1h" is removed, and no empty parameter object is
    // left behind.
    EXPECT_FALSE(stored_config(s.id).request_params);
  }
  {
    ScopedVariable ttl("TOVAN_CACHE_TTL", "5M");
    auto agent = make_agent();
    auto s = stored();
    ASSERT_TRUE(runtime.block_on(configure_from_session(*agent, s, source)));
    // The configured value is matched without regard to case and stored in lower case, so "5M"
    // becomes "5m".
    EXPECT_EQ(stored_config(s.id).request_param_str("cache_ttl"), "5m");
  }
  // Only "5m" and "1h" are accepted; another value fails the restore instead of being ignored.
  ScopedVariable ttl("TOVAN_CACHE_TTL", "2h");
  auto failed = runtime.block_on(configure_from_session(*make_agent(), stored(), source));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not configure agent: TOVAN_CACHE_TTL must be '5m' or '1h', got '2h'");
}

}  // namespace
}  // namespace tovan::agent::testing
