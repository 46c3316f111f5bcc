/*
 * Runs the naming task with a scripted routine in place of the store's own, and checks what
 * reaches the event channel and which warnings are logged. Most cases run the task to its end on
 * the spot; the last one starts it detached on a real runtime and waits on the channel.
 */
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/session_naming_task/session_naming_task.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/log/filter.hpp"
#include "tovan/log/layer.hpp"
#include "tovan/log/subscriber.hpp"
#include "tovan/loopback/run_task.hpp"

namespace tovan::session_naming_task {
namespace {

using session::SessionNameUpdate;
using NamingOutcome = session::Result<std::optional<SessionNameUpdate>>;

// A naming routine that answers with `outcome` and counts its calls.
NamingRoutine answering(NamingOutcome outcome, std::shared_ptr<std::atomic<int>> calls) {
  // The captures live in the lambda object, not in the coroutine frame, so the NamingRoutine must
  // outlive the call; run_session_naming keeps it in a local for that reason.
  return [outcome = std::move(outcome), calls = std::move(calls)](
             session::SessionManager, std::string id,
             provider::ProviderPtr) -> async::Task<NamingOutcome> {
    ++*calls;
    // The lambda is not mutable, so its outcome is const. The copy can take the session id passed
    // in, which lets a test see that the task handed its id on.
    auto result = outcome;
    if (result && *result) {
      (*result)->session_id = std::move(id);
    }
    co_return result;
  };
}

SessionNameUpdate named(std::string name) {
  SessionNameUpdate u;
  u.name = std::move(name);
  u.message_count = 2;
  return u;
}

SessionNamingTask task_for(NamingRoutine routine, std::optional<SessionNameEvents> events) {
  SessionNamingTask t;
  t.session_id = "20260101_1";
  // The manager has no storage behind it, which works because the scripted routine ignores it. The
  // pointer itself must be set, as the task dereferences it, and an empty routine would fall back
  // to the store's naming.
  t.sessions = std::make_shared<session::SessionManager>(nullptr);
  t.events = std::move(events);
  t.routine = std::move(routine);
  return t;
}

class SessionNamingTaskTest : public ::testing::Test {
protected:
  // The log capture is shared between tests, so warnings left by an earlier one are drained first.
  void SetUp() override { (void)log_capture::LogCapture::get().take_warnings(); }
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

TEST_F(SessionNamingTaskTest, PublishesTheStoredNameOnTheClientEventChannel) {
  auto [tx, rx] = async::make_unbounded_channel<SessionNameUpdate>();
  loopback::run_task(run_session_naming(task_for(answering(named("Fix the build"), calls), tx)));
  auto got = rx.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Fix the build");
  EXPECT_EQ(got->session_id, "20260101_1");
  // A second receive finds nothing: the name was sent once.
  EXPECT_FALSE(rx.try_receive().has_value());
  EXPECT_TRUE(log_capture::LogCapture::get().take_warnings().empty());
}

TEST_F(SessionNamingTaskTest, OutcomesWithoutAPublishedName) {
  struct Case {
    const char* name;
    NamingOutcome outcome;
    bool with_sender;
    bool receiver_closed;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"routine fails", std::unexpected(session::Error{session::ErrorKind::message, "No messages found"}), true,
       false, {"WARN tovan::agents::agent Failed to generate session description: No messages found"}},
      {"no name due", std::optional<SessionNameUpdate>{}, true, false, {}},
      {"no sender", named("x"), false, false, {}},
      {"receiver gone", named("x"), true, true, {"WARN tovan::agents::agent Failed to publish generated session name"}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = async::make_unbounded_channel<SessionNameUpdate>();
    std::optional<SessionNameEvents> events;
    if (c.with_sender) {
      // Without this the task has no channel, and a generated name must then be dropped without a
      // warning.
      events = tx;
    }
    if (c.receiver_closed) {
      rx.reset();
    }
    loopback::run_task(run_session_naming(task_for(answering(c.outcome, calls), events)));
    // Taking the warnings also empties the capture, so each case sees its own.
    EXPECT_EQ(log_capture::LogCapture::get().take_warnings(), c.warnings) << c.name;
    // A closed receiver has been reset and cannot be asked, so its case is judged by the warning
    // alone.
    if (!c.receiver_closed) {
      EXPECT_FALSE(rx.try_receive().has_value()) << c.name;
    }
  }
}

TEST_F(SessionNamingTaskTest, StartsDetachedUnlessNamingIsDisabled) {
  async::Runtime runtime;
  auto [tx, rx] = async::make_unbounded_channel<SessionNameUpdate>();
  EXPECT_FALSE(start_session_naming(runtime.executor(), task_for(answering(named("a"), calls), tx), true));
  ASSERT_TRUE(start_session_naming(runtime.executor(), task_for(answering(named("b"), calls), tx), false));
  // The task outlives the caller's handles: only the channel tells when it is done.
  tx.reset();
  // With the test's own sender gone, a task that ended without sending would close the channel and
  // give "closed" instead of leaving the test waiting.
  auto got = runtime.block_on([](async::Receiver<SessionNameUpdate> r) -> async::Task<std::string> {
    auto v = co_await r.receive();
    co_return v ? v->name : std::string("closed");
  }(rx));
  EXPECT_EQ(got, "b");
  // One call in total shows that the disabled start never ran its routine.
  EXPECT_EQ(calls->load(), 1);
  runtime.shutdown();
}

}  // namespace
}  // namespace tovan::session_naming_task
