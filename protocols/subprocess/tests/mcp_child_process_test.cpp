/*
 * Runs real shell scripts as children and checks how the transport closes and reads. The error
 * text of a send after closing tells which path ran: after a graceful close the inner transport
 * answers, after a quick one the wrapper does.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <tovan/async/runtime.hpp>
#include <tovan/subprocess/mcp_child_process.hpp>

namespace tovan::subprocess {
namespace {

using namespace std::chrono_literals;

class McpChildProcessTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};

  // The flag outlives each test, so leaving it set would send later tests down the quick path.
  void TearDown() override { quitting().store(false); }

  std::unique_ptr<McpChildProcess> spawn(std::string script) {
    os::SpawnOptions options;
    options.argv = {"sh", "-c", std::move(script)};
    auto child = mcp::ChildProcessTransport::spawn(runtime.executor(), options);
    EXPECT_TRUE(child) << child.error().display();
    return std::make_unique<McpChildProcess>(std::move(*child));
  }

  static std::string send_error(async::Runtime& rt, McpChildProcess& t) {
    mcp::Message m = mcp::Notification{"x", std::nullopt};
    auto sent = rt.block_on(t.send(std::move(m)));
    return sent ? std::string("sent") : sent.error().message;
  }
};

TEST_F(McpChildProcessTest, GracefulCloseEndsInputAndLetsTheChildExit) {
  // cat stops at end of input, and the exit status 4 that follows still counts as a successful
  // close.
  auto t = spawn("cat > /dev/null; exit 4");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(runtime.block_on(t->close()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the child ended on its own";
  EXPECT_EQ(send_error(runtime, *t), "Transport is closed");
  EXPECT_TRUE(runtime.block_on(t->close()));
}

TEST_F(McpChildProcessTest, QuickCloseWhileQuittingKillsAStubbornChild) {
  // The shell ignores SIGTERM and does not read its input. The 20 s bound lies below the 30 s
  // sleep, so passing means the child was killed, not waited out.
  auto t = spawn("trap '' TERM; sleep 30");
  quitting().store(true);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(runtime.block_on(t->close()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(send_error(runtime, *t), "MCP transport is closed");
  EXPECT_FALSE(runtime.block_on(t->receive()));
  EXPECT_TRUE(runtime.block_on(t->close()));
}

TEST_F(McpChildProcessTest, GracefulCloseKillsAChildThatIgnoresItsInput) {
  // sleep does not read its input, so this close waits the full 3 s before it kills.
  auto t = spawn("exec sleep 30");
  EXPECT_TRUE(runtime.block_on(t->close()));
  EXPECT_EQ(send_error(runtime, *t), "Transport is closed");
}

TEST_F(McpChildProcessTest, ReadsLinesUntilTheChildClosesItsOutput) {
  // The shell's printf expands the backslash sequences. The plain text line is skipped, and the
  // last message arrives although no newline follows it.
  auto t = spawn(R"(printf '{"jsonrpc":"2.0","method":"a"}\r\nplain text\n{"jsonrpc":"2.0","method":"b"}')");
  auto first = runtime.block_on(t->receive());
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<mcp::Notification>(*first).method, "a");
  auto second = runtime.block_on(t->receive());
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<mcp::Notification>(*second).method, "b");
  EXPECT_FALSE(runtime.block_on(t->receive()));
  EXPECT_TRUE(runtime.block_on(t->close()));
}

}  // namespace
}  // namespace tovan::subprocess
