/*
 * Agents are built here from an AgentConfig record through Agent::with_config and then read back
 * through their own getters, with no reply run. The fixture lends its session manager to each
 * record, while its make_agent and scripted provider stay out of play. One test builds twice from
 * the same record, changed in between, to show which fields decide about hooks and session naming.
 * The other walks a table of front ends and checks the client name, app support and login shell
 * path that come out.
 */
#include <gtest/gtest.h>

#include <tovan/agent/agent_config.hpp>
#include <tovan/extension_manager/extension_manager.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

class AgentWithConfig : public AgentFixture {};

TEST_F(AgentWithConfig, BuildsTheAgentOfTheRecord) {
  int loads = 0;
  auto hooks = std::make_shared<RecordingHooks>();
  AgentConfig config{.sessions = sessions,
                     .permissions = permissions,
                     .mode = provider::TovanMode::SmartApprove,
                     .session_naming_disabled = true,
                     .load_hooks = [&] {
                       // The lambda counts by reference, so the total covers both builds: 1 after
                       // the first and still 1 after the second. Switching hooks off must
                       // therefore keep the loader from running, not merely drop what it returns.
                       ++loads;
                       return hooks;
                     }};
  auto agent = Agent::with_config(config);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(agent->hooks(), hooks.get());
  EXPECT_EQ(agent->sessions(), sessions);
  EXPECT_EQ(agent->tovan_mode(), provider::TovanMode::SmartApprove);
  EXPECT_TRUE(agent->session_naming_disabled());
  std::vector<std::string> names;
  for (const auto& inspector : agent->inspectors()) names.emplace_back(inspector->name());
  // Vectors compare in order, so adding, removing or reordering an inspector in the standard set
  // fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"security", "egress", "adversary", "permission", "repetition"}));

  config.hooks_disabled = true;
  config.session_naming_disabled = false;
  auto plain = Agent::with_config(config);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(plain->hooks(), nullptr);
  EXPECT_FALSE(plain->session_naming_disabled());
}

TEST_F(AgentWithConfig, TheFrontEndGivesTheClientNameAppSupportAndLoginShellPath) {
  using extension_manager::ClientProfile;
  // The value is an empty object, so the key's presence has to be enough. The row using this map
  // has the cli flag set, which without a profile gives no app support.
  const std::map<std::string, Json> ui = {{std::string(extension_manager::kAppUiExtension), Json::object()}};
  struct Case {
    const char* what;
    std::optional<ClientProfile> profile;
    bool cli;
    std::optional<bool> login_shell_path;
    bool hooks_disabled;
    std::string name;
    bool apps;
    bool login_shell;
  };
  // An unset login_shell_path follows the cli flag: true gives false, false gives true. A set
  // value wins over the flag, as in the named client row, but hooks_disabled beats even an
  // explicit true, as the last row expects. A profile lacking a client name still gets the default
  // one.
  const Case cases[] = {
      {"terminal program", std::nullopt, true, std::nullopt, false, "tovan-cli", false, false},
      {"other front end", std::nullopt, false, std::nullopt, false, "tovan-desktop", true, true},
      {"named client with the ui extension", ClientProfile{.client_name = "zed", .extensions = ui}, true, true, false,
       "zed", true, true},
      // A profile decides by its map alone, even for the terminal program's flag.
      {"profile without a map", ClientProfile{.client_name = "ed"}, false, false, false, "ed", false, false},
      {"profile with an empty map", ClientProfile{.extensions = std::map<std::string, Json>{}}, false,
       std::nullopt, false, "tovan-desktop", false, true},
      {"hooks off", std::nullopt, false, true, true, "tovan-desktop", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto agent = Agent::with_config({.sessions = sessions,
                                     .hooks_disabled = c.hooks_disabled,
                                     .cli = c.cli,
                                     .client_profile = c.profile,
                                     .login_shell_path = c.login_shell_path});
    const auto context = agent->extensions()->client_context(std::nullopt);
    EXPECT_EQ(context.client_name, c.name);
    EXPECT_EQ(context.options.apps_ui, c.apps);
    EXPECT_EQ(agent->extensions()->host_supports_apps(), c.apps);
    EXPECT_EQ(agent->login_shell_path(), c.login_shell);
    // The profile must come back as given: rows without one expect nullopt, so the defaults worked
    // out above are not written into it.
    EXPECT_EQ(agent->client_profile(), c.profile);
  }
}

}  // namespace
}  // namespace tovan::agent::testing
