// An agent given a session store hands platform extensions the session they start for.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

#include <tovan/agent/extension_loading.hpp>

namespace tovan::agent::testing {
namespace {

using extension_manager::PlatformEntryFlags;
using extension_manager::PlatformExtensionContext;

class PlatformSessionWiring : public AgentFixture {};

TEST_F(PlatformSessionWiring, PlatformExtensionGetsTheStoredSession) {
  std::optional<PlatformExtensionContext> seen;
  extension_manager::set_platform_registry([&seen](std::string_view name) -> std::optional<PlatformEntryFlags> {
    if (name != "probe") return std::nullopt;
    return PlatformEntryFlags{.unprefixed_tools = false, .factory = [&seen](PlatformExtensionContext ctx) {
                                seen = std::move(ctx);
                                return std::optional<extension_manager::McpClientHandle>();
                              }};
  });
  // No extension manager given: the agent makes its own over the session store.
  auto agent = Agent::create(AgentOptions{.sessions = sessions});
  const std::string id = new_session();
  auto started = runtime.block_on(agent->extensions()->add_extension(extension::PlatformExtension{.name = "probe"},
                                                                      std::nullopt, std::nullopt, id));
  extension_manager::set_platform_registry({});
  // The probe builds no client, so the start fails; the context it saw is the point here.
  ASSERT_FALSE(started);
  ASSERT_TRUE(seen && seen->session);
  EXPECT_EQ(seen->session->id, id);
  EXPECT_EQ(seen->session_manager, sessions);
}

// A session's start leaves out a hidden entry that has no client without a warning; any
// other entry without one is reported by name.
TEST_F(PlatformSessionWiring, OnlyHiddenEntriesWithoutAClientAreLeftOutQuietly) {
  extension_manager::set_platform_registry([](std::string_view name) -> std::optional<PlatformEntryFlags> {
    if (name != "shy" && name != "plain") return std::nullopt;
    return PlatformEntryFlags{.unprefixed_tools = false,
                              .factory = [](PlatformExtensionContext) {
                                return std::optional<extension_manager::McpClientHandle>();
                              },
                              .hidden = name == "shy"};
  });
  auto agent = Agent::create(AgentOptions{.sessions = sessions});
  const std::string id = new_session();
  auto shy = runtime.block_on(load_extension_for_session(agent, extension::PlatformExtension{.name = "shy"}, id));
  auto plain = runtime.block_on(load_extension_for_session(agent, extension::PlatformExtension{.name = "plain"}, id));
  auto direct = runtime.block_on(
      agent->extensions()->add_extension(extension::PlatformExtension{.name = "shy"}, std::nullopt, std::nullopt, id));
  // A session's start does not list it among its results either.
  auto bulk = runtime.block_on(bulk_load_extensions(
      agent, {extension::PlatformExtension{.name = "shy"}, extension::PlatformExtension{.name = "plain"}}, id));
  extension_manager::set_platform_registry({});
  ASSERT_TRUE(bulk);
  ASSERT_EQ(bulk->size(), 1u);
  EXPECT_EQ(bulk->front().name, "plain");
  EXPECT_FALSE(shy.success);
  EXPECT_FALSE(shy.error) << *shy.error;
  EXPECT_FALSE(plain.success);
  ASSERT_TRUE(plain.error);
  EXPECT_EQ(*plain.error, "invalid config: Extension 'plain' is not available in this build");
  // Asked for directly, the hidden one still fails.
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().display(), "invalid config: Extension 'shy' is not available in this build");
}

}  // namespace
}  // namespace tovan::agent::testing
