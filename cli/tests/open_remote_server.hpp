#pragma once
// The protected MCP peer with its bearer check off: a plain remote server over streamable
// HTTP, started by the pinned Node. It writes the port it listens on into `dir`.

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "peer_paths.hpp"
#include "tovan/os/child_process.hpp"

namespace tovan::cli::testing {

struct OpenRemoteServer {
  os::ChildProcess process;  // killed with its group when this goes
  std::string port;
  std::string url() const { return "http://127.0.0.1:" + port + "/mcp"; }
};

inline std::expected<OpenRemoteServer, std::string> start_open_remote_server(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  if (!fs::exists(kPeerNode)) return std::unexpected("the peers' Node is missing: run npm ci in tests/peers");
  os::SpawnOptions options;
  options.argv = {kPeerNode, kPeers + "/mcp_oauth_server.mjs", (dir / "port").string(), (dir / "events").string()};
  options.set = {{"OAUTH_OPEN", "1"}};
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Null;
  auto process = os::ChildProcess::spawn(options);
  if (!process) return std::unexpected("the remote MCP peer did not start");
  std::error_code ec;
  for (int i = 0; i < 200 && (fs::file_size(dir / "port", ec) == 0 || ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::stringstream port;
  port << std::ifstream(dir / "port").rdbuf();
  if (port.str().empty()) return std::unexpected("the remote MCP peer wrote no port");
  return OpenRemoteServer{std::move(*process), port.str()};
}

}  // namespace tovan::cli::testing
