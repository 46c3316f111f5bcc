// How a child started for a peer is ended once its input is closed: by itself, on
// SIGTERM (so its own clean-up runs), or at last by SIGKILL.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <tovan/async/runtime.hpp>
#include <tovan/mcp/child_process_transport.hpp>

namespace tovan::mcp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(EndChild, AChildEndsByItselfThenOnSigtermThenBySigkill) {
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 1}};
  const fs::path folder = fs::temp_directory_path() / ("child-end-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path cleaned = folder / "cleaned";
  struct Case {
    const char* name;
    std::string script;
    os::ExitStatus status;
    bool clean_up_ran;
  };
  const Case cases[] = {
      {"ends when its input does", "cat > /dev/null; exit 4", {.code = 4}, false},
      {"ignores its input, ends on SIGTERM",
       "trap 'echo yes > " + cleaned.string() + "; exit 0' TERM; while :; do sleep 0.05; done", {.code = 0}, true},
      {"ignores SIGTERM as well", "trap '' TERM; while :; do sleep 0.05; done", {.signal = SIGKILL}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(cleaned);
    os::SpawnOptions options;
    options.argv = {"sh", "-c", c.script};
    options.stdin_mode = os::Stdio::Pipe;
    auto child = os::AsyncChildProcess::spawn(runtime.executor(), options);
    ASSERT_TRUE(child) << child.error().display();
    // The shell has set its trap before the input closes.
    std::this_thread::sleep_for(100ms);
    child->stdin_pipe().close();
    const auto started = std::chrono::steady_clock::now();
    auto ended = runtime.block_on(end_child(*child, 300ms));
    ASSERT_TRUE(ended) << ended.error().display();
    EXPECT_EQ(*ended, c.status) << ended->describe();
    EXPECT_EQ(fs::exists(cleaned), c.clean_up_ran);
    // The grace, then at most a second after SIGTERM, then the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(child->status().has_value()) << "reaped";
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tovan::mcp
