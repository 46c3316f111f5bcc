#pragma once
// The MCP reference server of tests/peers ("everything") serving streamable HTTP on a
// free loopback port, for the tests that reach it over HTTP.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <tovan/os/child_process.hpp>
#include <tovan/os/unique_fd.hpp>

namespace tovan::mcp_client::testing {

inline const std::string kEverythingServer =
    TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Reads `fd` until it has given `marker`; false when it ends or `limit` passes first.
inline bool wait_for_output(int fd, std::string_view marker, std::chrono::milliseconds limit) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[512];
      const auto n = ::read(fd, buf, sizeof(buf));
      if (n <= 0) {
        return false;
      }
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(marker) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

struct ReferenceHttpServer {
  // Kept open while the server runs: it writes to its standard error as it serves.
  os::UniqueFd stderr_pipe;
  os::ChildProcess process;
  int port = 0;
};

// The server once it says it listens; a missing peer, a failed start or a server that
// does not say so within `limit` is a failure text.
inline std::expected<ReferenceHttpServer, std::string> start_reference_http_server(
    std::chrono::milliseconds limit = std::chrono::seconds(90)) {
  if (std::system("node --version > /dev/null 2>&1") != 0 || !std::filesystem::exists(kEverythingServer)) {
    return std::unexpected(std::string("node or the reference server is missing"));
  }
  const int port = free_loopback_port();
  os::SpawnOptions options;
  options.argv = {"node", kEverythingServer, "streamableHttp"};
  options.set = {{"PORT", std::to_string(port)}};
  options.stderr_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Null;
  auto process = os::ChildProcess::spawn(options);
  if (!process) return std::unexpected(process.error().display());
  auto err = process->take_stderr();
  if (!wait_for_output(err.get(), "listening", limit)) return std::unexpected(std::string("the server did not start"));
  return ReferenceHttpServer{std::move(err), std::move(*process), port};
}

}  // namespace tovan::mcp_client::testing
