#pragma once
// A credential obtained by running a configured program (never through a shell): its
// trimmed standard output, kept for a lifetime and handed out as one request header.
// Concurrent requests that find the credential stale cause one run.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/async_mutex.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::provider_registry {

class CommandAuthProvider final : public http::AuthHeaderProvider {
public:
  CommandAuthProvider(const AuthConfig& config, std::string header_name, std::string prefix);

  async::Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override;
  // Forgets the cached credential; the next request runs the program again.
  async::Task<std::expected<void, std::string>> refresh() override;
  void invalidate();

  [[nodiscard]] const std::filesystem::path& working_dir() const { return working_dir_; }
  [[nodiscard]] std::chrono::seconds timeout() const { return timeout_; }

private:
  struct Cached {
    std::string credential;
    std::chrono::steady_clock::time_point fetched_at;
  };
  [[nodiscard]] std::optional<std::string> fresh() const;
  async::Task<std::expected<std::string, std::string>> run() const;

  std::string command_;
  std::vector<std::string> args_;
  std::filesystem::path working_dir_;
  std::string header_name_;
  std::string prefix_;
  std::chrono::seconds lifetime_;
  std::chrono::seconds timeout_;
  mutable std::mutex cache_mutex_;  // never held across a wait
  std::optional<Cached> cache_;
  async::AsyncMutex refresh_mutex_;  // held while the program runs
};

// The text cut to at most `limit` bytes, at a character boundary.
std::string truncate_utf8(std::string_view text, std::size_t limit);

}  // namespace tovan::provider_registry
