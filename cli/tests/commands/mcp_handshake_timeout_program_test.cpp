// A stdio server that never answers the handshake, within a configured time-out: the
// extension fails to start with a time-out, not as a process that quit, and the run goes
// on without it; the server does not outlive the run.
#include <fstream>
#include <sstream>
#include <thread>

#include "program_fixture.hpp"
#include "node_peers.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class McpHandshakeTimeout : public ProgramTest {};

TEST_F(McpHandshakeTimeout, SilentServerIsReportedAsTimedOut) {
  if (!fs::exists(node)) GTEST_FAIL() << "the peers' Node is missing: run npm ci in tests/peers";
  const fs::path pid_file = root() / "server.pid";
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  quiet:\n    enabled: true\n    type: stdio\n    name: quiet\n    cmd: " << node
      << "\n    args: [" << peers << "/mcp_silent_server.mjs, " << pid_file.string()
      << "]\n    description: silent\n    timeout: 2\n";
  // No model answers; the extension's start is reported before the turn fails, which it
  // does without waiting out the retries' back-off.
  auto out = tovan({"run", "-t", "hi"}, {{"TOVAN_PROVIDER", "openai"},
                                         {"TOVAN_MODEL", "gpt-4o"},
                                         {"OPENAI_API_KEY", "sk-test"},
                                         {"OPENAI_HOST", "http://127.0.0.1:1"},
                                         {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                         {"XDG_CONFIG_HOME", (root() / "xdg").string()},
                                         {"HOME", (root() / "home").string()}});
  const std::string said = out.stdout_text + out.stderr_text;
  EXPECT_NE(said.find("Failed to start extension 'quiet' (failed to initialize MCP client: request timeout after PT2S)"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("process quit before initialization"), std::string::npos) << said;
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty()) << "the server never started";
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone) << "the silent server outlived the run";
}

}  // namespace
}  // namespace tovan::cli::testing
