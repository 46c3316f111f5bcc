/*
 * Follows model settings from the moment a provider is chosen for a session to the moment they are
 * sent. Updating the provider puts it in the agent, adjusts the settings for its kind, hands them
 * to the provider and stores them on the session. Resolving reads the stored settings back, or
 * builds them from the environment when there are none, and the effective settings are the
 * resolved ones adjusted again for the current provider. The tests compare what a recording
 * provider was told with what the session store holds. Catalog, registry and environment are
 * shared by the process, so the fixture sets them up and clears them around each test.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/scoped_env/scoped_env.hpp>

#include <tovan/log_capture/log_capture.hpp>
#include <tovan/provider/model_info.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/one_model_catalog.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent {
namespace {

using provider::Json;
using provider::ModelConfig;
using testing::AgentFixture;

// Records the settings it is told to use; refuses them while `refuse` is set. With a
// session state it reports one, as providers that keep their own sessions do.
class SelectingProvider : public provider_testing::ScriptedProvider {
public:
  using ScriptedProvider::ScriptedProvider;
  std::vector<ModelConfig> selected;
  bool refuse = false;
  std::optional<Json> session_state;

  // Handing out itself as the session is what lets the agent's choice of model reach set_model
  // below.
  provider::AgentSession* agent_session() override { return this; }
  async::Task<provider::ProviderResult<>> set_model(ModelConfig config) override {
    // Recorded before the refusal is decided, so a refused selection still shows up in the list.
    selected.push_back(std::move(config));
    if (refuse) {
      co_return std::unexpected(provider::ProviderError{provider::ProviderErrorKind::InvalidValue, "no such model"});
    }
    co_return provider::ProviderResult<>{};
  }
  // An empty optional means the provider keeps no session of its own; a present value, even an
  // empty object, means it does.
  [[nodiscard]] std::optional<Json> current_session_state() const override { return session_state; }
};

using provider_testing::OneModelCatalog;

using ::tovan::scoped_env::ScopedEnv;

// Settings that already carry an effort of their own, as a caller would pass them, in contrast to
// one configured through the environment.
ModelConfig with_effort(std::string model, const char* effort) {
  auto c = ModelConfig::for_model(std::move(model));
  c.request_params = Json{{"thinking_effort", effort}};
  return c;
}

class ProviderUpdate : public AgentFixture {
protected:
  ProviderUpdate() { provider::install_canonical_catalog(std::make_shared<OneModelCatalog>()); }
  // Both the catalog and the registry outlive the fixture, so a kind registered by one test would
  // otherwise still be known to the next.
  ~ProviderUpdate() override {
    provider::install_canonical_catalog(nullptr);
    provider_registry::init::reset_registry();
  }

  // The fallback named "none" keeps a session without settings from throwing here; the failed
  // expectation has already reported it, and later comparisons fail on the name.
  ModelConfig stored_config(const std::string& id) {
    auto s = runtime.block_on(sessions->get_session(id, false)).value();
    EXPECT_TRUE(s.model_config) << "nothing stored on " << id;
    return s.model_config.value_or(ModelConfig::for_model("none"));
  }

  // A provider kind in the registry whose models need the tool shim.
  void register_shimmed_kind(const std::string& name) {
    auto cell = runtime.block_on(provider_registry::init::get_registry()).value();
    // The registry cell is shared, so the exclusive lock is held until the new entry is in place.
    std::unique_lock lock(cell->lock);
    provider::ProviderMetadata metadata;
    metadata.name = name;
    // The constructor captures the name by value because it is kept in the registry and can run
    // after this function has returned.
    cell->registry.register_provider(
        std::move(metadata),
        provider_registry::immediate_constructor([name](auto&&, auto&&, auto&&, bool) -> Result<provider::ProviderPtr> {
          return std::make_shared<SelectingProvider>(name);
        }),
        std::nullopt, true, provider_registry::ProviderType::Custom);
  }

  // A null value stands for a variable that is not set, so the machine's own settings cannot
  // change the results. Tests that need a value put another ScopedEnv on top.
  ScopedEnv no_provider{"TOVAN_PROVIDER", nullptr};
  ScopedEnv no_model{"TOVAN_MODEL", nullptr};
  ScopedEnv no_effort{"TOVAN_THINKING_EFFORT", nullptr};
};

TEST_F(ProviderUpdate, SelectsTheModelAndStoresTheChoiceOnTheSession) {
  auto agent = make_agent();
  auto id = create_session();
  auto chosen = std::make_shared<SelectingProvider>();
  auto done = runtime.block_on(agent->update_provider(chosen, ModelConfig::for_model("m1"), id));
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_EQ(chosen->selected.size(), 1u);
  EXPECT_EQ(chosen->selected[0].model_name, "m1");
  EXPECT_EQ(agent->provider().value(), chosen);
  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  // The name on record is the provider's own, here the default of the scripted one, not something
  // the caller passed.
  EXPECT_EQ(session.provider_name, "scripted");
  ASSERT_TRUE(session.model_config);
  EXPECT_EQ(session.model_config->model_name, "m1");
}

TEST_F(ProviderUpdate, ARefusedSelectionIsLoggedAndAFailedStoreReported) {
  auto agent = make_agent();
  auto chosen = std::make_shared<SelectingProvider>();
  chosen->refuse = true;
  auto id = create_session();
  // Empties the capture first, so that the warning found below can only come from this update.
  tovan::log_capture::LogCapture::get().take();
  auto done = runtime.block_on(agent->update_provider(chosen, ModelConfig::for_model("m2"), id));
  // A provider that refuses the model does not fail the update; the caller sees success and the
  // refusal goes to the log.
  EXPECT_TRUE(done);
  auto lines = tovan::log_capture::LogCapture::get().take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("WARN tovan::agents::agent Failed to apply model selection to provider:") != std::string::npos;
  }));
  EXPECT_EQ(agent->provider().value(), chosen);
  EXPECT_EQ(stored_config(id).model_name, "m2") << "the session is updated all the same";

  // The provider is in place even when the session cannot be updated.
  auto other = std::make_shared<SelectingProvider>();
  auto failed = runtime.block_on(agent->update_provider(other, ModelConfig::for_model("m3"), "no-such-session"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("Failed to persist provider config to session"), std::string::npos)
      << failed.error().message();
  EXPECT_EQ(agent->provider().value(), other);
}

TEST_F(ProviderUpdate, SettingsAreAdjustedForTheProviderKind) {
  ScopedEnv effort("TOVAN_THINKING_EFFORT", "low");
  struct Case {
    const char* provider;
    bool catalog_limits;  // the catalog's values of "seer" filled in
    bool overrides;       // the configured effort applied
  };
  // The two adjustments are independent: "openai" gets catalog values and the effort,
  // "azure_foundry" is known to the registry but finds no catalog values for "seer", and an
  // unregistered name gets neither.
  const Case cases[] = {
      {"openai", true, true},
      {"azure_foundry", false, true},
      // Unknown to the registry: given as it is.
      {"my-own-gateway", false, false},
  };
  auto agent = make_agent();
  for (const auto& c : cases) {
    // The agent is reused, so each case takes a session and a provider of its own; otherwise the
    // list of selections would grow from case to case.
    auto id = create_session();
    auto chosen = std::make_shared<SelectingProvider>(c.provider);
    ASSERT_TRUE(runtime.block_on(agent->update_provider(chosen, ModelConfig::for_model("seer"), id))) << c.provider;
    auto stored = stored_config(id);
    EXPECT_EQ(stored.supports_vision.has_value(), c.catalog_limits) << c.provider;
    EXPECT_EQ(stored.max_tokens.has_value(), c.catalog_limits) << c.provider;
    EXPECT_EQ(stored.request_param_str("thinking_effort").has_value(), c.overrides) << c.provider;
    if (!c.overrides) {
      // Comparing the whole config also catches a change to a field that the three checks above do
      // not look at.
      EXPECT_EQ(stored, ModelConfig::for_model("seer")) << c.provider;
    }
    ASSERT_EQ(chosen->selected.size(), 1u);
    EXPECT_EQ(chosen->selected[0], stored) << c.provider << ": no tool shim, so the provider gets the same";
    EXPECT_EQ(runtime.block_on(sessions->get_session(id, false)).value().provider_name, c.provider);
  }
}

TEST_F(ProviderUpdate, AnInvalidOverrideLeavesTheSettingsAsGiven) {
  // Zero is not a valid limit. One bad override drops the whole adjustment, including the catalog
  // values that "openai" gets for "seer" in the test above, yet the update itself succeeds.
  ScopedEnv zero("TOVAN_MAX_TOKENS", "0");
  auto agent = make_agent();
  auto id = create_session();
  auto chosen = std::make_shared<SelectingProvider>("openai");
  ASSERT_TRUE(runtime.block_on(agent->update_provider(chosen, ModelConfig::for_model("seer"), id)));
  EXPECT_EQ(stored_config(id), ModelConfig::for_model("seer"));
  EXPECT_EQ(chosen->selected.at(0), ModelConfig::for_model("seer"));
  // Reading the settings back meets the same bad value and again returns the stored ones unchanged
  // instead of an error.
  EXPECT_EQ(runtime.block_on(agent->effective_model_config(id)).value(), ModelConfig::for_model("seer"));
}

TEST_F(ProviderUpdate, AToolShimKindShimsWhatTheProviderGetsNotWhatTheSessionKeeps) {
  // Has to come before the update, because the need for the shim is looked up in the registry
  // entry of the provider's name.
  register_shimmed_kind("shimmed");
  auto agent = make_agent();
  auto id = create_session();
  auto chosen = std::make_shared<SelectingProvider>("shimmed");
  ASSERT_TRUE(runtime.block_on(agent->update_provider(chosen, ModelConfig::for_model("seer"), id)));
  ASSERT_EQ(chosen->selected.size(), 1u);
  EXPECT_TRUE(chosen->selected[0].toolshim);
  // The shim belongs to the provider kind, not to the user's choice. Kept out of the session, it
  // cannot follow the session to a provider that has native tool calls.
  EXPECT_FALSE(stored_config(id).toolshim);
  // Read back for a turn, the entry's shim is applied again.
  auto effective = runtime.block_on(agent->effective_model_config(id));
  ASSERT_TRUE(effective) << effective.error().message();
  EXPECT_TRUE(effective->toolshim);
  EXPECT_EQ(effective->model_name, "seer");
  // Resolving alone returns what is stored; the shim is added only in the step that makes the
  // settings effective.
  EXPECT_FALSE(runtime.block_on(agent->resolve_model_config(id)).value().toolshim);
}

TEST_F(ProviderUpdate, AnUnknownEffortGivesWayToTheConfiguredOneUnlessTheProviderKeepsItsOwn) {
  ScopedEnv effort("TOVAN_THINKING_EFFORT", "high");
  struct Case {
    const char* given;
    bool session_state;
    const char* stored;
  };
  // "none" and "medium" are known efforts and stay. "turbo" is unknown, so it becomes the
  // configured "high", unless the provider reports session state, in which case "turbo" is passed
  // through.
  const Case cases[] = {
      {"none", false, "none"},
      {"turbo", true, "turbo"},
      {"turbo", false, "high"},
      {"medium", false, "medium"},
  };
  auto agent = make_agent();
  for (const auto& c : cases) {
    auto id = create_session();
    // Unknown to the registry, so only the effort step touches the settings.
    auto chosen = std::make_shared<SelectingProvider>("my-own-gateway");
    if (c.session_state) {
      chosen->session_state = Json::object();
    }
    ASSERT_TRUE(runtime.block_on(agent->update_provider(chosen, with_effort("m", c.given), id)));
    // The left side is an optional, so an effort that was dropped altogether fails the comparison
    // too.
    EXPECT_EQ(stored_config(id).request_param_str("thinking_effort"), c.stored) << c.given << "/" << c.session_state;
    EXPECT_EQ(chosen->selected.at(0).request_param_str("thinking_effort"), c.stored);
  }
}

TEST_F(ProviderUpdate, TheEffectiveSettingsNeedAProvider) {
  // Built directly instead of through make_agent, so that the agent is left without a provider.
  auto agent = Agent::create({.sessions = sessions, .extensions = extensions, .session_naming_disabled = true});
  auto failed = agent->provider();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Provider not set");
  auto id = new_session();
  auto effective = runtime.block_on(agent->effective_model_config(id));
  ASSERT_FALSE(effective);
  EXPECT_EQ(effective.error().message(), "Provider not set");
  // The session's settings need none.
  EXPECT_EQ(runtime.block_on(agent->resolve_model_config(id)).value().model_name, "scripted-model");
}

TEST_F(ProviderUpdate, AReplySendsTheSessionsSettingsAdjustedForTheCurrentProvider) {
  auto agent = make_agent();
  auto openai = std::make_shared<SelectingProvider>("openai");
  // Makes this the agent's current provider through a different session, which leaves the session
  // under test without a choice of its own.
  install(agent, openai, ModelConfig::for_model("other"), create_session());
  // Stored before the catalog values could be filled in.
  auto id = create_session();
  // Writing straight to the store goes around update_provider and its adjustments, so the session
  // holds the bare model name and no limits.
  auto update = sessions->update_session(id).model_config(ModelConfig::for_model("seer"));
  ASSERT_TRUE(runtime.block_on(std::move(update).apply()));
  openai->push_text("hello");
  auto run = reply(agent, {.id = id}, "hi");
  ASSERT_TRUE(run.started) << run.started.error().message();
  ASSERT_FALSE(run.error) << run.error->message();
  ASSERT_EQ(openai->requests().size(), 1u);
  EXPECT_EQ(openai->requests()[0].config.model_name, "seer");
  // The limit is filled in from the catalog when the request is built, which is why the stored
  // settings checked next still have none.
  EXPECT_EQ(openai->requests()[0].config.max_tokens, 1000);
  EXPECT_EQ(stored_config(id).max_tokens, std::nullopt) << "the session keeps what it had";

  // Nothing stored and nothing configured: the reply says so.
  auto bare = create_session();
  auto failed = reply(agent, {.id = bare}, "hi");
  // The reply starts and then fails in its stream, so the error is found in the run and not in the
  // result of the call.
  ASSERT_TRUE(failed.started) << failed.started.error().message();
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "Could not resolve model config: missing provider");
  // Still the one request of the first reply: the provider is not asked when no settings can be
  // resolved.
  EXPECT_EQ(openai->requests().size(), 1u);
}

TEST_F(ProviderUpdate, ResolvingTakesTheStoredSettingsElseTheConfiguredOnes) {
  auto agent = make_agent();
  auto stored = new_session();
  auto bare = create_session();
  {
    // The block ends these two overrides before the failing cases below set their own.
    ScopedEnv active("TOVAN_PROVIDER", "openai");
    ScopedEnv model("TOVAN_MODEL", "seer");
    // The stored settings win, unchanged, whatever the configuration names.
    EXPECT_EQ(runtime.block_on(agent->resolve_model_config(stored)).value(), ModelConfig::for_model("scripted-model"));
    // A session that does not exist is treated like one with nothing stored: both fall back to the
    // configuration without an error.
    for (const std::string& id : {bare, std::string("no-such-session")}) {
      auto resolved = runtime.block_on(agent->resolve_model_config(id));
      ASSERT_TRUE(resolved) << resolved.error().message();
      EXPECT_EQ(resolved->model_name, "seer") << id;
      EXPECT_EQ(resolved->supports_vision, true) << id << ": built for the configured provider";
    }
  }
  struct Case {
    const char* provider;
    const char* model;
    const char* max_tokens;
    std::string text;
  };
  // Each case breaks one part: no provider, no model, or an invalid limit. Unlike in an update,
  // where there are given settings to fall back on, an invalid limit is an error here.
  const Case cases[] = {
      {nullptr, "seer", nullptr, "Could not resolve model config: missing provider"},
      {"openai", nullptr, nullptr, "Could not resolve model config: missing model"},
      {"openai", "seer", "0", "Could not resolve model config: TOVAN_MAX_TOKENS must be greater than 0"},
  };
  for (const auto& c : cases) {
    ScopedEnv active("TOVAN_PROVIDER", c.provider);
    ScopedEnv model("TOVAN_MODEL", c.model);
    ScopedEnv max_tokens("TOVAN_MAX_TOKENS", c.max_tokens);
    auto resolved = runtime.block_on(agent->resolve_model_config(bare));
    ASSERT_FALSE(resolved) << c.text;
    EXPECT_EQ(resolved.error().message(), c.text);
    // The effective settings start from the resolved ones, so the same error comes through with
    // its text unchanged.
    auto effective = runtime.block_on(agent->effective_model_config(bare));
    ASSERT_FALSE(effective) << c.text;
    EXPECT_EQ(effective.error().message(), c.text);
  }
}

}  // namespace
}  // namespace tovan::agent
