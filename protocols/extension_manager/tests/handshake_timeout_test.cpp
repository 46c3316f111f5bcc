// A stdio server that is still running but never answers the opening request: the start
// reports the time-out, not that the process quit.

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>

namespace tovan::extension_manager {
namespace {

TEST(HandshakeTimeout, ARunningSilentServerIsATimeOut) {
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  auto manager = ExtensionManager::create(ExtensionManager::Options{});
  extension::StdioExtension mute{.name = "mute", .cmd = "sleep", .args = {"30"}};
  mute.timeout = 1;
  auto started = runtime.block_on(manager->add_extension(mute, std::filesystem::path("/tmp"), std::nullopt,
                                                         std::nullopt));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), ExtensionError::Kind::initialize);
  EXPECT_EQ(started.error().display(), "failed to initialize MCP client: request timeout after PT1S")
      << started.error().display();
  runtime.block_on(manager->shutdown_all());
}

}  // namespace
}  // namespace tovan::extension_manager
