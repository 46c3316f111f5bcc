/*
 * Checks how configure_from_session picks and installs a provider and model for a stored session,
 * and what it reports when it cannot. A fake provider source held by the fixture plays the
 * registry and the configured defaults. Each test fills in the fake, stores a session, runs the
 * configuration, then looks at the agent, the stored record, the extensions handed over or the
 * error text. The fake must be filled in before configuring, and loops inside one test must reset
 * what it has gathered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <tovan/agent/agent_configuration.hpp>
#include <tovan/agent/session_extension_state.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

// Provider source driven by plain fields. `create` looks only at `broken`, not at `registered`, so
// a "not found" error can come only from the empty answer of `registered_default_model`.
class FakeProviders : public ProviderSource {
public:
  std::optional<std::string> configured_provider;
  std::optional<std::string> configured_model;
  std::map<std::string, std::string> registered;  // name -> default model
  std::set<std::string> broken;                   // registered, but construction fails
  std::vector<std::string> created;
  // The names of the extensions each created provider was given.
  std::vector<std::vector<std::string>> extensions_given;

  std::optional<std::string> active_provider_name() const override { return configured_provider; }
  std::optional<std::string> active_model_name() const override { return configured_model; }
  async::Task<std::optional<std::string>> registered_default_model(std::string provider) override {
    auto it = registered.find(provider);
    if (it == registered.end()) {
      co_return std::nullopt;
    }
    co_return it->second;
  }
  async::Task<Result<provider::ProviderPtr>> create(std::string provider, std::vector<extension::ExtensionConfig> extensions,
                                                    std::filesystem::path) override {
    // The names are noted before the broken check, so a build that fails is counted in
    // `extensions_given` as well.
    std::vector<std::string> names;
    for (const auto& e : extensions) {
      names.push_back(e.name());
    }
    extensions_given.push_back(std::move(names));
    if (broken.contains(provider)) {
      // This text comes back at the end of the expected messages in FailureTexts.
      co_return std::unexpected(Error("no key"));
    }
    created.push_back(provider);
    co_return std::make_shared<ScriptedProvider>(provider);
  }
  Result<provider::ModelConfig> model_config_for(const std::string&, const std::string& model) const override {
    if (model.empty()) {
      return std::unexpected(Error("empty model"));
    }
    return provider::ModelConfig::for_model(model);
  }
  Result<provider::ModelConfig> refresh_cache_ttl(provider::ModelConfig config) const override { return config; }
};

class Configuration : public AgentFixture {
protected:
  // Stores a session and returns it as read back from the store. A model given without a provider
  // is ignored: `(nullopt, "m")` leaves both unset.
  session_record::Session session_with(std::optional<std::string> provider_name, std::optional<std::string> model) {
    auto id = create_session();
    if (provider_name) {
      auto update = sessions->update_session(id).provider_name(*provider_name);
      if (model) {
        // The update builder is consumed by each step and returned, so it has to be moved through
        // the call and assigned back.
        update = std::move(update).model_config(provider::ModelConfig::for_model(*model));
      }
      EXPECT_TRUE(runtime.block_on(std::move(update).apply()));
    }
    return runtime.block_on(sessions->get_session(id, false)).value();
  }
  Result<void> configure(const std::shared_ptr<Agent>& agent, const session_record::Session& s) {
    return runtime.block_on(configure_from_session(*agent, s, providers));
  }
  // The model the session has on record.
  std::string stored_model(const std::string& id) {
    auto s = runtime.block_on(sessions->get_session(id, false)).value();
    return s.model_config ? s.model_config->model_name : std::string("none");
  }
  FakeProviders providers;
};

// The session's recorded model "current" is not used as it stands: the provider's registered
// default, "claude-x", replaces it and is written back to the session.
TEST_F(Configuration, RestoresTheSessionProviderAndResolvesThePlaceholderModel) {
  providers.registered = {{"acp-agent", "claude-x"}};
  auto s = session_with("acp-agent", "current");
  auto agent = Agent::create({.sessions = sessions});
  ASSERT_TRUE(configure(agent, s));
  EXPECT_EQ((*agent->provider())->get_name(), "acp-agent");
  EXPECT_EQ(stored_model(s.id), "claude-x");
}

// "gone" is not registered, so the configured "openai" takes over. The model is the configured
// "gpt-5", neither the session's "old-model" nor the registered default "gpt", and both choices
// are stored.
TEST_F(Configuration, FallsBackToTheConfiguredProviderAndRecordsIt) {
  providers.registered = {{"openai", "gpt"}};
  providers.configured_provider = "openai";
  providers.configured_model = "gpt-5";
  auto s = session_with("gone", "old-model");
  auto agent = Agent::create({.sessions = sessions});
  ASSERT_TRUE(configure(agent, s));
  EXPECT_EQ((*agent->provider())->get_name(), "openai");
  auto stored = runtime.block_on(sessions->get_session(s.id, false)).value();
  EXPECT_EQ(stored.provider_name, "openai");
  EXPECT_EQ(stored.model_config->model_name, "gpt-5");
}

// A provider that drives an agent of its own hands it the session's extensions: the
// restored provider and the fallback alike get the list the session records.
TEST_F(Configuration, TheProviderIsBuiltWithTheSessionsRecordedExtensions) {
  const std::vector<extension::ExtensionConfig> recorded = {
      extension::StdioExtension{.name = "files", .cmd = "serve"},
      extension::StreamableHttpExtension{.name = "search", .uri = "http://127.0.0.1:9/mcp"}};
  // "acp-agent" is registered and is restored directly; "gone" is not, so the configured
  // "acp-agent" is built as the fallback.
  for (const char* kept : {"acp-agent", "gone"}) {
    SCOPED_TRACE(kept);
    providers.registered = {{"acp-agent", "claude-x"}};
    providers.configured_provider = "acp-agent";
    providers.configured_model = "m";
    // The fixture's fake outlives one pass of the loop, so the first pass's list would otherwise
    // still be there in the second.
    providers.extensions_given.clear();
    auto s = session_with(kept, "m");
    // Only the session object in memory gets the extensions, not the stored row, so the list must
    // be taken from the session passed in.
    s.extension_data = with_enabled_extensions(s.extension_data, recorded);
    auto agent = Agent::create({.sessions = sessions});
    ASSERT_TRUE(configure(agent, s));
    // The outer matcher has one element, so exactly one build is attempted in either case, with
    // the extensions in recorded order.
    EXPECT_THAT(providers.extensions_given, ElementsAre(ElementsAre("files", "search")));
  }
}

TEST_F(Configuration, FailureTexts) {
  struct Case {
    std::optional<std::string> session_provider;
    std::optional<std::string> configured_provider;
    std::optional<std::string> configured_model;
    std::string text;
  };
  // Each row stops at a different step. When the configured provider equals the session's missing
  // one, there is no fallback and the plain "not found" text is used. When the fallback fails too,
  // the message names both providers and ends with the fallback's error.
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "Could not configure agent: missing provider"},
      {std::nullopt, "openai", std::nullopt, "Could not configure agent: missing model"},
      {"gone", std::nullopt, std::nullopt, "Could not create provider: provider 'gone' not found"},
      {"gone", "gone", "m", "Could not create provider: provider 'gone' not found"},
      {"gone", "openai", std::nullopt, "Could not configure fallback provider: missing model"},
      {"gone", "broken", "m", "Could not create provider 'gone' or fallback 'broken': no key"},
      {"broken", std::nullopt, std::nullopt, "Could not create provider: no key"},
  };
  for (const auto& c : cases) {
    providers.registered = {{"openai", "gpt"}, {"broken", "b"}};
    providers.broken = {"broken"};
    providers.configured_provider = c.configured_provider;
    providers.configured_model = c.configured_model;
    // For the rows without a session provider, the "m" is dropped by `session_with`.
    auto s = session_with(c.session_provider, std::string("m"));
    auto agent = Agent::create({.sessions = sessions});
    auto r = configure(agent, s);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
    // A failed configuration must leave the agent without a provider.
    EXPECT_FALSE(agent->provider());
  }

  // A session record that cannot take the provider: the installation's own error.
  providers.registered = {{"openai", "gpt"}};
  auto s = session_with("openai", "gpt-5");
  // Changed after the session was stored, so the provider can be built but saving it finds no such
  // session.
  s.id = "no-such-session";
  auto agent = Agent::create({.sessions = sessions});
  auto r = configure(agent, s);
  ASSERT_FALSE(r);
  // Only the fixed part of the text is checked, since the store's own error may follow it.
  EXPECT_NE(r.error().message().find("Failed to persist provider config to session"), std::string::npos)
      << r.error().message();
  EXPECT_TRUE(agent->provider()) << "installed before the record was attempted";
}

}  // namespace
}  // namespace tovan::agent::testing
