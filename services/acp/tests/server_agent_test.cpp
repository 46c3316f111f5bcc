// The factory: the builtin lists, shared runs, and a connection it cannot serve.
#include "server_fixture.hpp"

#include <fstream>

#include <tovan/agent/execution_manager.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/provider_registry/builtin_constructors.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

namespace tovan::acp::server {
namespace {

// Checks how builtin extension names are split into two lists, what the agents of one factory
// share, how they build providers, and how a connection ends when no agent can be made for it. The
// factory tests take their settings from config(), which keeps both folders inside the fixture's
// temporary folder, then create agents on the fixture's runtime and inspect their parts. The hook
// loader and the provider constructors are set outside the factory, so the tests that set them
// must clear them again before their captured locals go away.
TEST(BuiltinExtensionListsTest, ExactlyOneListIsFilled) {
  auto none = builtin_extension_lists({});
  EXPECT_EQ(none.default_builtins, std::vector<std::string>{"developer"});
  EXPECT_TRUE(none.builtins.empty());
  auto named = builtin_extension_lists({"developer", "github"});
  EXPECT_TRUE(named.default_builtins.empty());
  EXPECT_EQ(named.builtins, (std::vector<std::string>{"developer", "github"}));
}

class FactoryTest : public testing::ServerFixture {
protected:
  AcpServerFactoryConfig config(bool scheduler) {
    AcpServerFactoryConfig c;
    c.data_dir = folder.path() / "data";
    c.config_dir = folder.path() / "config";
    c.builtins = {"github"};
    c.enable_scheduler = scheduler;
    return c;
  }
};

TEST_F(FactoryTest, AgentsShareTheRunsTableButNothingElse) {
  const AcpServerFactory factory(config(false));
  auto a = runtime.block_on(factory.create_agent());
  auto b = runtime.block_on(factory.create_agent());
  ASSERT_TRUE(a && b);
  // These comparisons are of pointers, not contents: two agents with equal but separate tables
  // would fail here, and two empty session tables still count as different.
  EXPECT_EQ((*a)->active_runs, (*b)->active_runs);
  EXPECT_EQ((*a)->active_runs, factory.active_runs());
  EXPECT_NE((*a)->sessions, (*b)->sessions);
  EXPECT_NE((*a)->session_manager, (*b)->session_manager);
  EXPECT_NE((*a)->execution_manager, (*b)->execution_manager);
  EXPECT_EQ((*a)->builtins, std::vector<std::string>{"github"});
  // The agents were created directly, with no connection and no "initialize" request, so there is
  // no client whose host information could be set.
  EXPECT_FALSE((*a)->client_mcp_host_info.is_set());
}

TEST_F(FactoryTest, SessionAgentsTakeTheProgramsHookRulesAndTheFrontEnd) {
  int loads = 0;
  // The loader counts its calls in a local captured by reference, so it must not stay installed
  // after this test returns.
  agent::ExecutionManager::set_instance_hook_loader([&]() -> std::shared_ptr<agent::AgentHooks> {
    ++loads;
    return nullptr;
  });
  auto c = config(false);
  c.not_platform = false;
  const AcpServerFactory factory(std::move(c));
  auto made = runtime.block_on(factory.create_agent());
  // Clearing the loader before a session agent is requested shows that the execution manager
  // already holds its own copy: load_hooks is still set below, and the count still reaches one.
  agent::ExecutionManager::set_instance_hook_loader(nullptr);
  ASSERT_TRUE(made);
  const auto& defaults = (*made)->execution_manager->agent_defaults();
  EXPECT_FALSE(defaults.cli);
  ASSERT_TRUE(defaults.load_hooks);
  auto served = runtime.block_on((*made)->execution_manager->agent_for_session("s"));
  ASSERT_TRUE(served);
  // The count covers both the agent's creation and the session lookup, so the rules are loaded
  // once in total. The null result is accepted too, since the session agent is still made.
  EXPECT_EQ(loads, 1);
  // Setting not_platform to false has two visible effects: the cli default is off, and extensions
  // see this client name.
  EXPECT_EQ(served->agent->extensions()->client_context(std::nullopt).client_name, "tovan-desktop");
}

TEST_F(FactoryTest, AgentsShareTheOneSchedulerTheFactoryStarted) {
  const AcpServerFactory factory(config(true));
  auto a = runtime.block_on(factory.create_agent());
  auto b = runtime.block_on(factory.create_agent());
  // If the first agent was made, the failure must be the second's, so the message reads the error
  // only from a result that has one.
  ASSERT_TRUE(a && b) << (a ? b.error().display() : a.error().display());
  ASSERT_TRUE(factory.scheduler());
  EXPECT_EQ((*a)->execution_manager->agent_defaults().scheduler, factory.scheduler());
  EXPECT_EQ((*b)->execution_manager->agent_defaults().scheduler, factory.scheduler());
  // Without --enable-scheduler no agent gets one.
  const AcpServerFactory plain(config(false));
  auto c = runtime.block_on(plain.create_agent());
  ASSERT_TRUE(c);
  EXPECT_FALSE((*c)->execution_manager->agent_defaults().scheduler);
  EXPECT_FALSE(plain.scheduler());
}

TEST_F(FactoryTest, AConnectionWithoutAServerAgentEndsWithTheReason) {
  auto c = config(true);
  // A file where the session store's folder belongs: the scheduler's store cannot open.
  c.data_dir = folder.path() / "blocked";
  // The folder must exist first because an ofstream does not create parent folders. The temporary
  // stream closes at the end of its statement, so the file is in place before the factory is
  // built.
  std::filesystem::create_directories(c.data_dir);
  std::ofstream(c.data_dir / "sessions") << "x";
  const AcpServerFactory factory(std::move(c));
  // The test keeps the far end in b open and sends nothing through it, so the connection ends
  // because of the scheduler failure and not because the pipe closed.
  auto [a, b] = mcp::make_duplex_pipe();
  auto transport = std::make_unique<mcp::StreamTransport>(std::move(a.reader), std::move(a.writer), "server");
  auto served = runtime.block_on(factory.serve_connection(std::move(transport)));
  ASSERT_FALSE(served);
  const auto text = served.error().data.value().get<std::string>();
  // Only the prefix is compared, since what follows it is the underlying reason for the failure.
  EXPECT_TRUE(text.starts_with("Failed to start the scheduler: ")) << text;
  EXPECT_FALSE(factory.scheduler());
}

TEST_F(FactoryTest, EveryAgentOfAFactoryBuildsProvidersThroughItsOneConstructor) {
  const AcpServerFactory factory(config(false));
  auto a = runtime.block_on(factory.create_agent());
  auto b = runtime.block_on(factory.create_agent());
  ASSERT_TRUE(a && b);
  // Checked before the comparison, because two null factories would compare equal.
  ASSERT_TRUE((*a)->provider_factory);
  EXPECT_EQ((*a)->provider_factory, (*b)->provider_factory);
}

// The registry's "ollama" kind built as a scripted provider; each build notes the folder
// and the default flag it was given.
TEST_F(FactoryTest, ProviderConstructorChoosesTheRegistryPath) {
  std::vector<std::string> builds;
  // Replaces the constructor for this kind with one that records its arguments. With the folder
  // given and defaults off it notes the folder's path; with no folder it notes "none", and "
  // defaults" is appended when the flag is on.
  provider_registry::install_builtin_constructor(
      "ollama", provider_registry::immediate_constructor(
                    [&](auto&&, std::optional<provider_registry::WorkingFolderContext> folder, auto&&,
                        bool defaults) -> tovan::Result<provider::ProviderPtr> {
                      builds.push_back((folder ? folder->folder : std::string("none")) +
                                       (defaults ? " defaults" : ""));
                      return std::make_shared<provider_testing::ScriptedProvider>("ollama");
                    }));
  // The reset follows the install, and is repeated after the uninstall, so that a registry set up
  // under other constructors is not carried across either change.
  provider_registry::init::reset_registry();
  const AcpServerFactory factory(config(false));
  auto made = runtime.block_on(factory.create_agent());
  ASSERT_TRUE(made);
  const std::string work = (folder.path() / "work").string();
  const provider_registry::WorkingFolderContext elsewhere{work, false};
  struct Case {
    const char* name;
    std::optional<provider_registry::WorkingFolderContext> folder;
    bool defaults;
    std::string outcome;  // how the provider was built, or the failure's text
  };
  const Case cases[] = {
      {"ollama", std::nullopt, false, "none"},
      {"ollama", elsewhere, false, work},
      {"ollama", elsewhere, true, "none defaults"},  // the flag wins over the folder
      {"no-such-provider", std::nullopt, false, "Unknown provider: no-such-provider"},
      {"no-such-provider", elsewhere, false, "Unknown provider: no-such-provider"},
      {"no-such-provider", elsewhere, true, "Unknown provider: no-such-provider"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.folder ? " in a folder" : "") + (c.defaults ? " with defaults" : ""));
    // Cleared for each case, so that the recorded list holds just this case's builds and a single
    // expected entry also proves there was one build.
    builds.clear();
    auto provider = runtime.block_on((*made)->create_provider(c.name, {}, c.folder, c.defaults));
    if (provider) {
      EXPECT_EQ((*provider)->get_name(), "ollama");
      EXPECT_EQ(builds, std::vector<std::string>{c.outcome});
    } else {
      EXPECT_EQ(provider.error().message(), c.outcome);
      // An unknown name must fail before a constructor runs, whichever folder or flag came with
      // it.
      EXPECT_TRUE(builds.empty());
    }
  }
  // The installed constructor refers to the local builds vector, so it has to be removed before
  // the test returns.
  provider_registry::uninstall_builtin_constructor("ollama");
  provider_registry::init::reset_registry();
}

}  // namespace
}  // namespace tovan::acp::server
