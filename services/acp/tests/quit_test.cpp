// The quit cleanup against runs that end when cancelled and runs that do not.
#include <tovan/acp/quit.hpp>
#include <tovan/log_capture/log_capture.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

// A prompt turn that ends (and clears its run) once cancelled.
async::Task<void> obedient_run(std::shared_ptr<AcpServerAgent> server, async::CancellationToken token) {
  // The coroutine sleeps until the cleanup cancels the token. It then clears its run by session
  // and run id, as registered by the test, so the cleanup finds nothing left to force.
  co_await token.cancelled();
  co_await server->clear_active_run("obedient", "run_1");
}

async::Task<void> add_run(std::shared_ptr<AcpServerAgent> server, std::string session, ActiveRun run) {
  EXPECT_TRUE(server->active_runs->register_run(session, std::move(run), server->cancel_token));
  co_return;
}

class QuitTest : public testing::ServerFixture {};

TEST_F(QuitTest, RunsAreCancelledThoseThatKeepGoingAreForceClearedAndSessionsClosed) {
  auto& logs = tovan::log_capture::LogCapture::get();
  // Both runs get a source that can be cancelled, but only the obedient one has a coroutine
  // waiting on it. Nothing reacts for the stubborn one, so its entry stays until it is cleared by
  // force.
  async::CancellationSource obedient, stubborn;
  runtime.block_on(add_run(server, "obedient", ActiveRun{"run_1", obedient, nullptr}));
  runtime.block_on(add_run(server, "stubborn", ActiveRun{"run_2", stubborn, nullptr}));
  // This must be spawned and not blocked on: it finishes only after the cancellation that the
  // cleanup below brings about.
  runtime.spawn(obedient_run(server, obedient.token()));
  (void)logs.take();

  // The short grace period bounds the wait for the stubborn run.
  runtime.block_on(quit::run_quit_cleanup(server, std::chrono::milliseconds(200)));

  EXPECT_TRUE(server->cancel_token.is_cancelled());
  EXPECT_TRUE(stubborn.is_cancelled());
  EXPECT_EQ(server->active_runs->size(), 0U);
  EXPECT_TRUE(server->sessions->is_closed("stubborn"));
  std::vector<std::string> quit_lines;
  for (auto& line : logs.take()) {
    if (line.find("tovan::acp::server::quit") != std::string::npos) quit_lines.push_back(line);
  }
  // The lines are sorted so that the order in which the runs are cancelled does not matter. The
  // expected list is therefore alphabetical, not chronological, and a force-clear line for the
  // obedient run would make it fail.
  std::sort(quit_lines.begin(), quit_lines.end());
  EXPECT_EQ(quit_lines, (std::vector<std::string>{
                            "INFO tovan::acp::server::quit ACP active run force-cleared during quit session_id=stubborn "
                            "run_id=run_2",
                            "INFO tovan::acp::server::quit ACP quit cleanup finished",
                            "INFO tovan::acp::server::quit ACP session cancelling during quit session_id=obedient",
                            "INFO tovan::acp::server::quit ACP session cancelling during quit session_id=stubborn",
                        }));
}

TEST_F(QuitTest, WithNothingRunningTheCleanupEndsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  runtime.block_on(quit::run_quit_cleanup(server));
  // Ending sooner than the default grace period shows that the wait depends on runs being present
  // and is not a fixed delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, quit::kActiveRunGrace);
}

}  // namespace
}  // namespace tovan::acp::server
