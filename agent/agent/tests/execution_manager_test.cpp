/*
 * Checks the manager that hands out one agent per session: how it caches, evicts and rebuilds
 * agents, restores them from the stored session, and keeps at most one running operation for each
 * session. Most tests build a manager over the fixture's session store and a fixed set of
 * providers, request agents by session id, and then look at the cache, the number of creation
 * locks and the captured log. A request that fails must leave neither a cached agent nor a lock
 * behind, so those two are often checked together. Operations are tracked apart from agents: a
 * session can be busy without having one. The log capture is shared by the process and emptied on
 * reading, so the order of reads matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <tovan/agent/agent_configuration.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/session_run_guard.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// Providers by name: "fake" builds, "broken" fails to build, "needs-login" wants its
// user to sign in first.
class FixedProviders : public ProviderSource {
public:
  std::optional<std::string> active_provider_name() const override { return "fake"; }
  std::optional<std::string> active_model_name() const override { return "configured-model"; }
  async::Task<std::optional<std::string>> registered_default_model(std::string provider) override {
    // The three known names share one default model; for any other name there is none.
    if (provider == "fake" || provider == "broken" || provider == "needs-login") co_return "default-model";
    co_return std::nullopt;
  }
  async::Task<Result<provider::ProviderPtr>> create(std::string provider, std::vector<extension::ExtensionConfig>,
                                                    std::filesystem::path) override {
    // Both names fail, but with different messages, and the tests expect different outcomes: "no
    // key" still yields an agent without a provider, while "Authentication required" fails the
    // request.
    if (provider == "broken") co_return fail("no key");
    if (provider == "needs-login") co_return fail("Authentication required");
    // The requested name becomes the provider's own, so a test can tell from get_name() which one
    // was restored.
    co_return std::make_shared<ScriptedProvider>(provider);
  }
  Result<provider::ModelConfig> model_config_for(const std::string&, const std::string& model) const override {
    return provider::ModelConfig::for_model(model);
  }
  Result<provider::ModelConfig> refresh_cache_ttl(provider::ModelConfig config) const override { return config; }
};

class Manager : public AgentFixture {
protected:
  // Empties the process-wide capture, so that lines logged by earlier tests do not show up in this
  // one.
  Manager() { (void)tovan::log_capture::LogCapture::get().take(); }

  std::shared_ptr<ExecutionManager> make(std::optional<std::size_t> capacity = std::nullopt) {
    AgentConfig defaults;
    defaults.sessions = sessions;
    // Approve differs from the Auto that the settings fall back to, so an agent in this mode must
    // have got it from these defaults.
    defaults.mode = provider::TovanMode::Approve;
    defaults.session_naming_disabled = true;
    return std::make_shared<ExecutionManager>(capacity, std::move(defaults), std::make_shared<FixedProviders>());
  }

  // A stored session with the provider (if any), mode and recipe on record.
  std::string stored_session(std::optional<std::string> provider_name, provider::TovanMode mode,
                             std::optional<session_record::Recipe> recipe = std::nullopt) {
    auto id = runtime.block_on(sessions->create_session(folder.path(), "test", session_record::SessionType::User, mode))
                  .value()
                  .id;
    // The update is built up by moving it through each step, so the result has to be assigned
    // back. Nothing is written until apply() runs, and an absent provider or recipe is left out of
    // the update.
    auto update = sessions->update_session(id);
    if (provider_name) update = std::move(update).provider_name(*provider_name);
    if (recipe) update = std::move(update).recipe(*recipe);
    EXPECT_TRUE(runtime.block_on(std::move(update).apply()));
    return id;
  }

  // Reading empties the capture, including lines of other modules, which are dropped here. Each
  // call therefore covers what was logged since the one before.
  static std::vector<std::string> manager_logs() {
    std::vector<std::string> lines;
    for (auto& line : tovan::log_capture::LogCapture::get().take()) {
      // The spaces on both sides make the whole target match, not a longer name that contains it.
      if (line.find(" tovan::execution::manager ") != std::string::npos) lines.push_back(std::move(line));
    }
    return lines;
  }
};

// Starts two requests for one session and returns both results in the order they finish, which
// need not be the order they were started. The manager is a plain pointer, so the caller has to
// keep it alive until both are done.
async::Task<std::pair<Result<SessionAgent>, Result<SessionAgent>>> two_at_once(ExecutionManager* manager,
                                                                              std::string id) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Unbounded, so that a finished request can leave its result without waiting for the reader.
  auto [tx, rx] = async::make_unbounded_channel<Result<SessionAgent>>();
  for (int i = 0; i < 2; ++i) {
    // Manager, id and sender are parameters and not captures: parameters are copied into the
    // coroutine's frame, whereas captures would live in a temporary lambda that is gone while the
    // coroutine still runs.
    async::spawn(ex, [](ExecutionManager* m, std::string session, async::Sender<Result<SessionAgent>> out)
                     -> async::Task<void> {
      auto got = co_await m->agent_for_session(session);
      (void)out.try_send(std::move(got));
    }(manager, id, tx));
  }
  auto a = co_await rx.receive();
  auto b = co_await rx.receive();
  co_return std::make_pair(std::move(*a), std::move(*b));
}

TEST_F(Manager, CachesPerSessionEvictsTheLeastRecentlyUsedAndBuildsOnce) {
  // Ids the store does not know: plain agents with the manager's mode and no provider.
  auto manager = make(2);
  auto a = runtime.block_on(manager->agent_for_session("a")).value();
  EXPECT_TRUE(a.created);
  EXPECT_TRUE(a.extension_results.empty());
  EXPECT_EQ(a.agent->tovan_mode(), provider::TovanMode::Approve);
  EXPECT_FALSE(a.agent->provider());
  auto b = runtime.block_on(manager->agent_for_session("b")).value();
  // Asking for "a" again moves it to the front. Without this step "a" would be the oldest, and "c"
  // would push it out instead of "b".
  auto again = runtime.block_on(manager->agent_for_session("a")).value();
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.agent, a.agent);
  EXPECT_THAT(manager->loaded_session_ids(), ElementsAre("a", "b"));

  // "b" is least recently used and goes; its creation lock goes with it. Its holder
  // keeps the old agent, the next request gets a new one.
  runtime.block_on(manager->agent_for_session("c")).value();
  EXPECT_THAT(manager->loaded_session_ids(), ElementsAre("c", "a"));
  // One lock for each cached session, so eviction does not let locks pile up.
  EXPECT_EQ(manager->creation_locks(), 2u);
  auto rebuilt = runtime.block_on(manager->agent_for_session("b")).value();
  EXPECT_TRUE(rebuilt.created);
  // The comparison is reliable because b still owns the old agent: its address cannot be used
  // again for the new one.
  EXPECT_NE(rebuilt.agent, b.agent);
  EXPECT_EQ(b.agent->tovan_mode(), provider::TovanMode::Approve);

  // Two callers for one new session: one build, one agent.
  auto [first, second] = runtime.block_on(two_at_once(manager.get(), "d"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->agent, second->agent);
  // Exactly one of the two callers is told that it created the agent; which one is left open.
  EXPECT_NE(first->created, second->created);
}

TEST_F(Manager, BuildsTheAgentFromTheStoredSession) {
  auto manager = make();
  // The schema under response.json_schema is what gives the agent its final output, checked below
  // through installed().
  session_record::Recipe recipe = {{"title", "t"},
                            {"response", {{"json_schema", {{"type", "object"}, {"properties", Json::object()}}}}}};
  auto id = stored_session("fake", provider::TovanMode::SmartApprove, recipe);
  auto served = runtime.block_on(manager->agent_for_session(id));
  ASSERT_TRUE(served) << served.error().message();
  EXPECT_TRUE(served->created);
  // The stored mode wins over the Approve of the manager's defaults.
  EXPECT_EQ(served->agent->tovan_mode(), provider::TovanMode::SmartApprove);
  ASSERT_TRUE(served->agent->provider());
  EXPECT_EQ((*served->agent->provider())->get_name(), "fake");
  EXPECT_TRUE(served->agent->final_output().installed());
  // A superset match, so further lines from the manager do not break the test.
  EXPECT_THAT(manager_logs(),
              IsSupersetOf({"INFO tovan::execution::manager Session loaded tovan_mode=smart_approve session_id=" + id,
                            "INFO tovan::execution::manager Restoring evicted session " + id + " (provider: fake)"}));

  // A recipe whose response has no schema fails the request; nothing stays behind.
  auto bad = stored_session(std::nullopt, provider::TovanMode::Auto, session_record::Recipe{{"response", Json::object()}});
  auto refused = runtime.block_on(manager->agent_for_session(bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "json_schema is required");
  // The failed session is in neither the cache nor the locks; what remains belongs to the good
  // one.
  EXPECT_THAT(manager->loaded_session_ids(), ElementsAre(id));
  EXPECT_EQ(manager->creation_locks(), 1u);
}

TEST_F(Manager, TheRequestOfTheBuildingCallerDecidesTheFrontEnd) {
  AgentConfig defaults;
  defaults.sessions = sessions;
  defaults.session_naming_disabled = true;
  // Both front-end values are set in the defaults to show that they do not reach the agents: the
  // request of the caller that builds the agent decides, even where it leaves a value out.
  defaults.client_profile = extension_manager::ClientProfile{.client_name = "template"};
  defaults.login_shell_path = false;
  auto manager = std::make_shared<ExecutionManager>(std::nullopt, std::move(defaults), std::make_shared<FixedProviders>());

  const extension_manager::ClientProfile editor{.client_name = "editor", .client_version = "2"};
  // No login_shell_path is given here, and the built agent reports true, not the false of the
  // defaults.
  auto built = runtime.block_on(manager->agent_for_session("s", {.client_profile = editor})).value();
  EXPECT_EQ(built.agent->client_profile(), editor);
  EXPECT_EQ(built.agent->extensions()->client_context(std::nullopt).client_name, "editor");
  // An absent value stays absent: the manager's own front end is not the terminal.
  EXPECT_TRUE(built.agent->login_shell_path());

  // A cached agent keeps what it was built with.
  auto again = runtime.block_on(manager->agent_for_session("s", {.login_shell_path = false})).value();
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.agent->client_profile(), editor);
  EXPECT_TRUE(again.agent->login_shell_path());

  auto plain = runtime.block_on(manager->agent_for_session("t")).value();
  // Without a client in the request the profile stays empty instead of becoming "template", and
  // the extensions see the name "tovan-desktop".
  EXPECT_EQ(plain.agent->client_profile(), std::nullopt);
  EXPECT_EQ(plain.agent->extensions()->client_context(std::nullopt).client_name, "tovan-desktop");
}

TEST_F(Manager, AProviderThatCannotBeRestoredIsLoggedUnlessItNeedsASignIn) {
  auto manager = make();
  auto broken = stored_session("broken", provider::TovanMode::Auto);
  auto served = runtime.block_on(manager->agent_for_session(broken));
  ASSERT_TRUE(served) << served.error().message();
  // A provider that cannot be built does not cost the session its agent: it is served without one,
  // and the failure goes to the log as a warning.
  EXPECT_FALSE(served->agent->provider());
  EXPECT_THAT(manager_logs(), ::testing::Contains("WARN tovan::execution::manager Failed to restore provider for session " +
                                                  broken + ": Could not create provider: no key"));

  auto login = stored_session("needs-login", provider::TovanMode::Auto);
  auto refused = runtime.block_on(manager->agent_for_session(login));
  // A missing sign-in is passed on to the caller as an error. The checks below show that this
  // session is neither cached nor locked, while the broken one before it remains.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not create provider: Authentication required");
  EXPECT_THAT(manager->loaded_session_ids(), ElementsAre(broken));
  EXPECT_EQ(manager->creation_locks(), 1u);
}

TEST_F(Manager, TheDefaultProviderFillsInWithTheConfiguredModel) {
  auto manager = make();
  // Used for sessions that have no provider on record; the one stored below has none.
  manager->set_default_provider(provider);
  auto id = stored_session(std::nullopt, provider::TovanMode::Chat);
  auto served = runtime.block_on(manager->agent_for_session(id)).value();
  ASSERT_TRUE(served.agent->provider());
  EXPECT_EQ(*served.agent->provider(), provider);
  auto stored = runtime.block_on(sessions->get_session(id, false)).value();
  // The name comes from the fixture's provider, the model from active_model_name(). That is
  // "configured-model" and not the "default-model" registered for known providers.
  EXPECT_EQ(stored.provider_name, "scripted");
  ASSERT_TRUE(stored.model_config);
  EXPECT_EQ(stored.model_config->model_name, "configured-model");

  // A session the default provider cannot be recorded on gets no agent.
  auto unrecorded = runtime.block_on(manager->agent_for_session("no-such-session"));
  // In the caching test an unknown id does get an agent. Here the default provider has to be
  // written to the session, and with no such session the write fails and so does the request.
  ASSERT_FALSE(unrecorded);
  EXPECT_NE(unrecorded.error().message().find("Failed to persist provider config to session"), std::string::npos)
      << unrecorded.error().message();
  EXPECT_THAT(manager->loaded_session_ids(), ElementsAre(id));
  EXPECT_EQ(manager->creation_locks(), 1u);
}

TEST_F(Manager, RemovingASessionCancelsItsOperationAndDropsItsAgent) {
  auto manager = make();
  ASSERT_TRUE(runtime.block_on(manager->ensure_session_agent("s")));
  // The manager's registered copy and this source share one cancellation state, so a cancel
  // through the manager can be seen here.
  async::CancellationSource operation;
  ASSERT_TRUE(manager->register_operation("s", operation));
  (void)manager_logs();
  manager->remove_session("s");
  // Removal cancels the operation and also forgets it, unlike cancel_operation, after which the
  // session stays busy.
  EXPECT_TRUE(operation.is_cancelled());
  EXPECT_FALSE(manager->has_active_operation("s"));
  EXPECT_TRUE(manager->loaded_session_ids().empty());
  EXPECT_EQ(manager->creation_locks(), 0u);
  EXPECT_THAT(manager_logs(), ElementsAre("INFO tovan::execution::manager Removed session s"));

  // Without a cached agent the operation goes and the removal is still logged; a second
  // removal and one of a session never seen change nothing and log the same.
  async::CancellationSource other;
  // No agent was ever requested for "t": registering an operation does not need one.
  ASSERT_TRUE(manager->register_operation("t", other));
  manager->remove_session("t");
  EXPECT_TRUE(other.is_cancelled());
  EXPECT_FALSE(manager->has_active_operation("t"));
  manager->remove_session("t");
  manager->remove_session("never-seen");
  EXPECT_THAT(manager_logs(), ElementsAre("INFO tovan::execution::manager Removed session t",
                                          "INFO tovan::execution::manager Removed session t",
                                          "INFO tovan::execution::manager Removed session never-seen"));

  // A later request for a removed session gets a new agent.
  auto first = runtime.block_on(manager->agent_for_session("s"));
  ASSERT_TRUE(first);
  manager->remove_session("s");
  auto again = runtime.block_on(manager->agent_for_session("s"));
  ASSERT_TRUE(again);
  // first still owns the removed agent, so an equal address could not come from reuse of its
  // memory.
  EXPECT_NE(first->agent, again->agent);
}

TEST_F(Manager, ASessionHoldsOneOperationUntilItCompletesEvenOnceCancelled) {
  auto manager = make();
  async::CancellationSource first;
  EXPECT_FALSE(manager->has_active_operation("s"));
  ASSERT_TRUE(manager->register_operation("s", first));
  EXPECT_TRUE(manager->has_active_operation("s"));

  async::CancellationSource second;
  // The refusal leaves both operations alone: the running one is not cancelled in favour of the
  // new one, nor the new one for coming late.
  auto busy = manager->register_operation("s", second);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "Session 's' is currently busy");
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());

  // A cancelled operation keeps the session busy; cancelling again is no error.
  ASSERT_TRUE(manager->cancel_operation("s"));
  EXPECT_TRUE(first.is_cancelled());
  ASSERT_TRUE(manager->cancel_operation("s"));
  EXPECT_TRUE(manager->has_active_operation("s"));
  // Cancelling only asks the work to stop. If the session were free at once, a new operation could
  // start while the old one is still winding down.
  EXPECT_FALSE(manager->register_operation("s", second));

  // The owner's completion is what frees the session, and a cancel after it is an error because
  // nothing is registered.
  manager->complete_operation("s");
  EXPECT_FALSE(manager->has_active_operation("s"));
  auto idle = manager->cancel_operation("s");
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message(), "No active operation for session s");
  manager->complete_operation("s");  // nothing to complete
  ASSERT_TRUE(manager->register_operation("s", second));
  // The source refused twice above was left unchanged and can be registered now.
  EXPECT_FALSE(second.is_cancelled());
  // Another session is not affected.
  EXPECT_FALSE(manager->has_active_operation("t"));
}

TEST_F(Manager, SettingsComeFromTheConfigurationWithDefaultsForBadValues) {
  struct Case {
    std::optional<std::string> max_agents;
    std::size_t capacity;
  };
  // Zero, words and negative numbers give the default of 100, the same as an unset variable; "7"
  // is taken as it is.
  for (const auto& c : std::vector<Case>{{std::nullopt, 100}, {"7", 7}, {"0", 100}, {"lots", 100}, {"-3", 100}}) {
    // A map in place of the process environment keeps the cases apart and unaffected by variables
    // set outside.
    os::MapEnvironment env;
    if (c.max_agents) env.set("TOVAN_MAX_ACTIVE_AGENTS", *c.max_agents);
    auto config = config::Config::for_folder(folder.path() / "settings", env);
    auto settings = ExecutionManager::settings_from(*config);
    EXPECT_EQ(settings.capacity, c.capacity) << c.max_agents.value_or("<unset>");
    EXPECT_EQ(settings.mode, provider::TovanMode::Auto);
    EXPECT_FALSE(settings.session_naming_disabled);
  }
  os::MapEnvironment env{{"TOVAN_MODE", "chat"}, {"TOVAN_DISABLE_SESSION_NAMING", "true"}};
  auto settings = ExecutionManager::settings_from(*config::Config::for_folder(folder.path() / "settings", env));
  EXPECT_EQ(settings.mode, provider::TovanMode::Chat);
  EXPECT_TRUE(settings.session_naming_disabled);
}

TEST_F(Manager, TheProcessManagerIsBuiltOnceFromTheEnvironment) {
  ::setenv("TOVAN_PATH_ROOT", (folder.path() / "root").c_str(), 1);
  ::setenv("TOVAN_MAX_ACTIVE_AGENTS", "3", 1);
  // The instance is built once per process, so the variables have to be in place before the first
  // call, and this has to be that call: an instance built earlier would not have the capacity of 3
  // checked below.
  auto first = ExecutionManager::instance();
  ::unsetenv("TOVAN_MAX_ACTIVE_AGENTS");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->capacity(), 3u);
  EXPECT_TRUE((*first)->agent_defaults().sessions);
  EXPECT_TRUE((*first)->agent_defaults().permissions);
  auto second = ExecutionManager::instance();
  ASSERT_TRUE(second);
  // Equal pointers: the limit was removed from the environment in between, yet the second call
  // returns the same manager.
  EXPECT_EQ(*first, *second);
  ::unsetenv("TOVAN_PATH_ROOT");
}

TEST_F(Manager, AnAbandonedRunGuardFreesTheSessionAndADisarmedOneLeavesItToItsOwner) {
  auto manager = make();
  async::CancellationSource first;
  ASSERT_TRUE(manager->register_operation("s", first));
  { SessionRunGuard guard("s", manager); }
  // Leaving the scope completes the operation without cancelling it, so work that still holds the
  // source is not told to stop.
  EXPECT_FALSE(manager->has_active_operation("s"));
  EXPECT_FALSE(first.is_cancelled());

  async::CancellationSource second;
  ASSERT_TRUE(manager->register_operation("t", second));
  {
    SessionRunGuard guard("t", manager);
    // After disarm() the destructor leaves the operation registered, and whoever took it over has
    // to complete it, or the session stays busy.
    guard.disarm();
  }
  EXPECT_TRUE(manager->has_active_operation("t"));
  EXPECT_FALSE(second.is_cancelled());
}

TEST_F(Manager, TheCallerSessionLoadsWithoutMessagesOrNamesTheFailure) {
  std::string id = new_session();
  auto loaded = runtime.block_on(orchestrator::load_caller_session(sessions, id));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->id, id);
  // Loaded without messages, so a caller that needs the conversation has to fetch it separately.
  EXPECT_FALSE(loaded->conversation);
  auto missing = runtime.block_on(orchestrator::load_caller_session(sessions, "nope"));
  ASSERT_FALSE(missing);
  // A prefix match, because the text after the colon is the reason for the failure.
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("Failed to get caller session: "));
}

}  // namespace
}  // namespace tovan::agent::testing
