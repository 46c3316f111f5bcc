// An agent given a session store hands platform extensions the session they start for.
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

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
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_TRUE(seen && seen->session);
  EXPECT_EQ(seen->session->id, id);
  EXPECT_EQ(seen->session_manager, sessions);
}

}  // namespace
}  // namespace tovan::agent::testing
