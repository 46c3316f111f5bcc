#pragma once
// Remote MCP peers over streamable HTTP, started by the pinned Node: the protected peer
// with its bearer check off (a plain remote server), and the SDK's server whose tool
// logs notes before it answers. Each writes the port it listens on into `dir`.

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "peer_paths.hpp"
#include "tovan/os/child_process.hpp"

namespace tovan::cli::testing {

struct OpenRemoteServer {
  os::ChildProcess process;  // killed with its group when this goes
  std::string port;
  std::string url() const { return "http://127.0.0.1:" + port + "/mcp"; }
};

// Starts `script` of the peers with `args` after it and waits for the port it writes.
inline std::expected<OpenRemoteServer, std::string> start_remote_peer(const std::filesystem::path& dir,
                                                                      const std::string& script,
                                                                      std::vector<std::string> args,
                                                                      std::map<std::string, std::string> env) {
  namespace fs = std::filesystem;
  if (!fs::exists(kPeerNode)) return std::unexpected("the peers' Node is missing: run npm ci in tests/peers");
  os::SpawnOptions options;
  options.argv = {kPeerNode, kPeers + "/" + script, (dir / "port").string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.set = std::move(env);
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Null;
  auto process = os::ChildProcess::spawn(options);
  if (!process) return std::unexpected("the remote MCP peer " + script + " did not start");
  std::error_code ec;
  for (int i = 0; i < 200 && (fs::file_size(dir / "port", ec) == 0 || ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::stringstream port;
  port << std::ifstream(dir / "port").rdbuf();
  if (port.str().empty()) return std::unexpected("the remote MCP peer " + script + " wrote no port");
  return OpenRemoteServer{std::move(*process), port.str()};
}

inline std::expected<OpenRemoteServer, std::string> start_open_remote_server(const std::filesystem::path& dir) {
  return start_remote_peer(dir, "mcp_oauth_server.mjs", {(dir / "events").string()}, {{"OAUTH_OPEN", "1"}});
}

// Its tool "notes" logs `count` notes ("<label> <i> of <count>"), then answers "noted
// <count>": on the call's event stream, or with `json` on the server's own stream before
// a JSON answer.
inline std::expected<OpenRemoteServer, std::string> start_notes_remote_server(const std::filesystem::path& dir,
                                                                              bool json) {
  return start_remote_peer(dir, "mcp_notes_http_server.mjs", {}, {{"NOTES_JSON", json ? "1" : "0"}});
}

}  // namespace tovan::cli::testing
