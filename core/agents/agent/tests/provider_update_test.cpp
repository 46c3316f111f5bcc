/*
 * Checks what Agent::update_provider does with a model choice: it selects the model on the
 * provider, installs the provider and stores the choice on the session. The two kinds of failure
 * differ: a provider that refuses the model causes only a warning, while a session that cannot be
 * updated makes the call fail, with the new provider already installed.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/log_capture/log_capture.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent {
namespace {

using testing::AgentFixture;

// Records the models it is told to use; refuses them while `refuse` is set.
class SelectingProvider : public provider_testing::ScriptedProvider {
public:
  std::vector<std::string> selected;
  bool refuse = false;

  async::Task<provider::ProviderResult<>> set_model(std::string model) override {
    // Recorded before the refusal check, so selected lists refused models too.
    selected.push_back(model);
    if (refuse) {
      co_return std::unexpected(provider::ProviderError{provider::ProviderErrorKind::InvalidValue, "no such model"});
    }
    co_return provider::ProviderResult<>{};
  }
};

class ProviderUpdate : public AgentFixture {};

TEST_F(ProviderUpdate, SelectsTheModelAndStoresTheChoiceOnTheSession) {
  auto agent = make_agent();
  auto id = new_session();
  auto chosen = std::make_shared<SelectingProvider>();
  auto done = runtime.block_on(agent->update_provider(chosen, provider::ModelConfig::for_model("m1"), id));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(chosen->selected, std::vector<std::string>{"m1"});
  EXPECT_EQ(agent->provider().value(), chosen);
  auto session = runtime.block_on(sessions->get_session(id, false)).value();
  // The name comes from ScriptedProvider, since SelectingProvider overrides only set_model.
  EXPECT_EQ(session.provider_name, "scripted");
  ASSERT_TRUE(session.model_config);
  EXPECT_EQ(session.model_config->model_name, "m1");
}

TEST_F(ProviderUpdate, ARefusedSelectionIsLoggedAndAFailedStoreReported) {
  auto agent = make_agent();
  auto chosen = std::make_shared<SelectingProvider>();
  chosen->refuse = true;
  // Empties the capture first, so that the warning found below can only come from this update.
  tovan::testing::LogCapture::get().take();
  auto done = runtime.block_on(agent->update_provider(chosen, provider::ModelConfig::for_model("m2"), new_session()));
  // The refusal does not reach the caller: the update as a whole still counts as done.
  EXPECT_TRUE(done);
  auto lines = tovan::testing::LogCapture::get().take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("WARN tovan::agents::agent Failed to apply model selection to provider:") != std::string::npos;
  }));

  // The provider is in place even when the session cannot be updated.
  auto other = std::make_shared<SelectingProvider>();
  // This provider accepts the model, so the unknown session is the only cause of the failure.
  auto failed = runtime.block_on(agent->update_provider(other, provider::ModelConfig::for_model("m3"), "no-such-session"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("Failed to persist provider config to session"), std::string::npos)
      << failed.error().message();
  // Callers must not read an error as "nothing changed": the agent already uses the new provider.
  EXPECT_EQ(agent->provider().value(), other);
}

}  // namespace
}  // namespace tovan::agent
