// `tovan mcp-probe` against a server that never answers the opening request: it says on
// standard error what it waits for, and a SIGINT or SIGTERM to tovan ends the server too.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "program_fixture.hpp"
#include "node_peers.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Reads the child's standard error until `wanted` shows up or the time runs out.
std::string read_until(int fd, const std::string& wanted, std::chrono::seconds limit) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Running, not a zombie waiting for whoever inherited it to reap it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class McpProbeHandshake : public ProgramTest {};

TEST_F(McpProbeHandshake, SignalsEndTheSilentServerToo) {
  if (!fs::exists(node)) GTEST_FAIL() << "the peers' Node is missing: run npm ci in tests/peers";
  for (int signal : {SIGTERM, SIGINT}) {
    const fs::path pid_file = root() / ("server-" + std::to_string(signal) + ".pid");
    os::SpawnOptions options;
    options.argv = {tovan::program_under_test::path(), "mcp-probe", node + " " + peers + "/mcp_silent_server.mjs " + pid_file.string()};
    options.working_folder = root();
    options.set = {{"TOVAN_PATH_ROOT", root().string()},
                   {"XDG_CONFIG_HOME", (root() / "xdg").string()},
                   {"HOME", (root() / "home").string()}};
    program_under_test::clean_environment(options, root() / "home");
    options.stdin_mode = os::Stdio::Null;
    options.stdout_mode = os::Stdio::Null;
    options.stderr_mode = os::Stdio::Pipe;
    auto probe = os::ChildProcess::spawn(options);
    ASSERT_TRUE(probe) << probe.error().what;

    const std::string said = read_until(probe->stderr_fd(), "handshake", std::chrono::seconds(20));
    EXPECT_NE(said.find("Waiting for the MCP server to answer the handshake"), std::string::npos) << said;
    std::string text;
    std::ifstream(pid_file) >> text;
    ASSERT_FALSE(text.empty()) << "the server did not start";
    const pid_t server = static_cast<pid_t>(std::stol(text));
    ASSERT_TRUE(alive(server));

    ASSERT_EQ(::kill(probe->pid(), signal), 0);
    auto status = probe->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, signal) << status->describe();
    // The server was in the probe's care; it is gone once the probe is.
    for (int i = 0; i < 50 && alive(server); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(alive(server)) << "signal " << signal;
    if (alive(server)) ::kill(server, SIGKILL);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
