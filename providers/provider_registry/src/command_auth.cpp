#include "tovan/provider_registry/command_auth.hpp"

#include <fmt/format.h>

#include "tovan/async/first_of.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/os/async_child_process.hpp"

namespace tovan::provider_registry {
namespace {

std::string format_timeout(std::chrono::seconds t) {
  if (t.count() == 0) return "0ns";
  return fmt::format("{}s", t.count());
}

}  // namespace

std::string truncate_utf8(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

CommandAuthProvider::CommandAuthProvider(const AuthConfig& config, std::string header_name, std::string prefix)
    : command_(config.command),
      args_(config.args),
      header_name_(std::move(header_name)),
      prefix_(std::move(prefix)),
      lifetime_(std::chrono::seconds(config.refresh_interval)),
      timeout_(std::chrono::seconds(config.timeout_seconds.value_or(10))) {
  std::filesystem::path cwd = config.cwd.value_or(".");
  if (cwd.is_absolute()) {
    working_dir_ = cwd;
  } else {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    working_dir_ = ec ? cwd : here / cwd;
  }
}

std::optional<std::string> CommandAuthProvider::fresh() const {
  std::lock_guard lock(cache_mutex_);
  if (!cache_) return std::nullopt;
  if (lifetime_.count() != 0 && std::chrono::steady_clock::now() - cache_->fetched_at >= lifetime_) {
    return std::nullopt;
  }
  return cache_->credential;
}

async::Task<std::expected<std::string, std::string>> CommandAuthProvider::run() const {
  std::filesystem::path program(command_);
  std::string resolved = command_;
  if (!program.is_absolute()) {
    auto parts = std::distance(program.begin(), program.end());
    if (parts >= 2) resolved = (working_dir_ / program).string();
  }
  os::SpawnOptions options;
  options.argv.push_back(resolved);
  for (const auto& a : args_) options.argv.push_back(a);
  options.working_folder = working_dir_;
  options.stdin_mode = os::Stdio::Null;
  // Overflow-safe: the timer clamps what it cannot represent.
  const auto limit = timeout_ > std::chrono::hours(24 * 365 * 100) ? std::chrono::seconds(std::chrono::hours(24 * 365 * 100))
                                                                  : timeout_;
  auto process = os::run_process_async(std::move(options));
  auto outcome = co_await async::with_timeout(std::move(process), limit);
  if (!outcome) co_return std::unexpected(fmt::format("auth command '{}' timed out after {}", command_, format_timeout(timeout_)));
  auto& ran = *outcome;
  if (!ran) co_return std::unexpected(fmt::format("failed to run auth command '{}': {}", command_, ran.error().reason()));
  if (!ran->status.success()) {
    const std::string status = ran->status.code ? fmt::format("exit code: {}", *ran->status.code)
                                                : fmt::format("signal: {}", ran->status.signal.value_or(0));
    co_return std::unexpected(fmt::format("auth command '{}' exited with {}: {}", command_, status,
                                          truncate_utf8(base::to_valid_utf8(ran->stderr_text), 500)));
  }
  if (!base::is_valid_utf8(ran->stdout_text)) {
    co_return std::unexpected(fmt::format("auth command '{}' wrote non-UTF-8 data to stdout", command_));
  }
  auto credential = std::string(base::trim_whitespace(ran->stdout_text));
  if (credential.empty()) co_return std::unexpected(fmt::format("auth command '{}' produced an empty credential", command_));
  co_return credential;
}

async::Task<std::expected<std::pair<std::string, std::string>, std::string>> CommandAuthProvider::auth_header() {
  if (auto c = fresh()) co_return std::pair<std::string, std::string>(header_name_, prefix_ + *c);
  auto guard = co_await refresh_mutex_.lock();
  // Another request may have run the program while this one waited.
  if (auto c = fresh()) co_return std::pair<std::string, std::string>(header_name_, prefix_ + *c);
  TOVAN_CO_TRY(auto credential, co_await run());
  {
    std::lock_guard lock(cache_mutex_);
    cache_ = Cached{credential, std::chrono::steady_clock::now()};
  }
  co_return std::pair<std::string, std::string>(header_name_, prefix_ + credential);
}

void CommandAuthProvider::invalidate() {
  std::lock_guard lock(cache_mutex_);
  cache_.reset();
}

async::Task<std::expected<void, std::string>> CommandAuthProvider::refresh() {
  invalidate();
  co_return std::expected<void, std::string>{};
}

}  // namespace tovan::provider_registry
