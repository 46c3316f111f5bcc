// Collecting a background task while it moves from the running tasks to the finished ones.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/summon/summon_client.hpp>

namespace tovan::summon {

// The test's view of the client's two task lists and their locks.
struct SummonAccess {
  SummonClient& client;

  async::AsyncMutex& completed_mutex() { return client.completed_mutex_; }
  async::AsyncMutex& background_mutex() { return client.background_mutex_; }
  std::map<std::string, CompletedTask>& completed() { return client.completed_tasks_; }
  std::map<std::string, BackgroundTask>& background() { return client.background_tasks_; }
  async::Task<std::expected<mcp::CallToolResult, std::string>> load(std::string id) {
    return client.load_background_task(std::move(id), nullptr, false, false);
  }
};

namespace {

async::Task<TaskOutcome> answer() { co_return std::string("the answer"); }

TEST(BackgroundLoad, ATaskThatFinishesWhileTheLoadLooksIsStillFound) {
  auto folder = os::TempFolder::create().value();
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  auto storage = session::SessionStorage::create(folder.path() / "data").value();
  extension_manager::PlatformExtensionContext context;
  context.session_manager = std::make_shared<session::SessionManager>(storage);
  auto client = std::make_shared<SummonClient>(context);
  SummonAccess access{*client};

  const std::string id = "20260101_7";
  BackgroundTask task;
  task.id = id;
  task.description = "a task";
  task.started_at = std::chrono::steady_clock::now();
  task.turns = std::make_shared<std::atomic<std::uint32_t>>(1);
  task.last_activity_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  task.handle = async::spawn_joinable(runtime.executor(), answer(), "background answer");
  task.notifications = std::make_shared<NotificationSink>();
  task.finished.cancel();
  while (!task.handle.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  access.background().emplace(id, std::move(task));

  // Someone holds the running tasks while the load starts, so the load has to wait there.
  auto holding = access.background_mutex().try_lock();
  ASSERT_TRUE(holding);
  std::optional<std::expected<mcp::CallToolResult, std::string>> loaded;
  std::atomic<bool> done = false;
  // Named, so that its captures outlive the coroutine.
  auto collect = [&]() -> async::Task<void> {
    auto loading = access.load(id);
    loaded = co_await std::move(loading);
    done = true;
  };
  runtime.spawn(collect());
  while (access.background_mutex().waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The clean-up moves the finished task across, if it can get at the finished list now.
  if (auto completed = access.completed_mutex().try_lock()) {
    auto node = access.background().extract(id);
    CompletedTask finished;
    finished.succeeded = true;
    finished.text = "the answer";
    finished.id = id;
    finished.description = node.mapped().description;
    finished.turns = 1;
    finished.notifications = node.mapped().notifications;
    access.completed().emplace(id, std::move(finished));
  }
  holding->release();

  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(loaded && *loaded) << (loaded && !*loaded ? loaded->error() : "no outcome");
  const std::string text = (*loaded)->content.at(0).value("text", "");
  EXPECT_NE(text.find("**Status:** \u2713 Completed"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("## Output\n\nthe answer")) << text;
  // Collected once: it is in neither list afterwards.
  EXPECT_TRUE(access.completed().empty());
  EXPECT_TRUE(access.background().empty());
}

}  // namespace
}  // namespace tovan::summon
