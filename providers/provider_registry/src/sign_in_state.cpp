/*
 * Locates the files in which providers keep their sign-in state and makes the hooks that delete
 * them. sign_in_cleanup_hook() picks a hook by provider name; the hook works out its path when it
 * runs, so it follows the configuration of that moment. Some hooks drop every failure, while the
 * others report a failed removal but accept that there was nothing to remove.
 */
#include "tovan/provider_registry/sign_in_state.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tovan/async/blocking_pool.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"

namespace tovan::provider_registry {
namespace {

constexpr std::string_view kDefaultGithubHost = "github.com";

// Looking up the path also creates its parent folder, even when a cleanup hook is asking. A
// failure to create it is dropped and the path is returned all the same.
Result<std::filesystem::path> with_parent(std::string_view relative) {
  auto p = config_path(relative);
  // Sign-in state sits beside the secrets, as private as they are.
  if (p) (void)os::create_private_folders(p->parent_path());
  return p;
}

Error os_error(const std::error_code& ec) { return Error(ec.message()); }

// Removes a file and nothing else: a folder in its place, empty or not, is refused and stays.
std::error_code unlink_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) == 0) return {};
  // The generic category lets callers compare the code with std::errc values, as remove_file()
  // does for a missing file.
  return {errno, std::generic_category()};
}

using PathFn = Result<std::filesystem::path> (*)();

// Removes the file; every failure, a missing file included, is dropped.
Task<Result<>> remove_quietly(PathFn path) {
  if (auto p = path()) (void)unlink_file(*p);
  co_return Result<>{};
}

SharedCleanupHook quiet_file_hook(PathFn path) {
  // The closure only forwards: a coroutine must not live on its captures.
  return std::make_shared<const ProviderCleanupHook>([path]() { return remove_quietly(path); });
}

Result<> remove_file(const std::filesystem::path& p) {
  const std::error_code ec = unlink_file(p);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(os_error(ec));
  return {};
}

// Removes the file on the blocking pool; a missing file is success.
Task<Result<>> remove_on_pool(PathFn path) {
  TOVAN_CO_TRY(auto p, path());
  // The job carries its own copy of the path, so it does not depend on this coroutine's frame
  // while it runs on the pool.
  auto job = [target = p]() { return remove_file(target); };
  auto removed = co_await async::blocking(std::move(job));
  co_return removed;
}

// As in quiet_file_hook(), the closure only forwards, and the function pointer is copied into the
// coroutine's own frame.
SharedCleanupHook pooled_file_hook(PathFn path) {
  return std::make_shared<const ProviderCleanupHook>([path]() { return remove_on_pool(path); });
}

}  // namespace

Result<std::filesystem::path> config_path(std::string_view relative) {
  TOVAN_TRY(auto dir, config::paths::Paths::dir(config::paths::DirType::Config));
  return dir / std::filesystem::path(relative);
}

namespace xai_oauth {
Result<std::filesystem::path> token_file_path() { return with_parent("xai_oauth/tokens.json"); }
}  // namespace xai_oauth
namespace gemini_oauth {
Result<std::filesystem::path> token_file_path() { return with_parent("gemini_oauth/tokens.json"); }
}  // namespace gemini_oauth
namespace chatgpt_codex {
Result<std::filesystem::path> token_file_path() { return with_parent("chatgpt_codex/tokens.json"); }
}  // namespace chatgpt_codex
namespace kimicode {
Result<std::filesystem::path> token_file_path() { return config_path("kimicode/token.json"); }
}  // namespace kimicode
namespace databricks {
Result<std::filesystem::path> oauth_cache_dir() { return config_path("databricks/oauth"); }
}  // namespace databricks

namespace githubcopilot {

// Drops trailing slashes first and then a leading https prefix, so "github.com", "github.com/" and
// the same host written with the prefix all give "github.com" and lead to one info file. Other
// schemes and letter case are left as they are.
std::string normalize_host(std::string_view host) {
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  constexpr std::string_view https = "https://";
  if (host.size() > https.size() && host.starts_with(https)) host.remove_prefix(https.size());
  return std::string(host);
}

// An unset or unreadable host setting counts as the default host, which keeps its file directly
// under githubcopilot; other hosts get a folder of their own.
Result<std::filesystem::path> info_file_path() {
  auto configured = config::Config::global().get_param<std::string>("GITHUB_COPILOT_HOST");
  const std::string host = normalize_host(configured ? *configured : std::string(kDefaultGithubHost));
  if (host == kDefaultGithubHost) return config_path("githubcopilot/info.json");
  std::string folder = host;
  for (char& c : folder) {
    // Makes the host a single folder name: "a.b:8443" becomes "a_b_8443". A slash left in would
    // add another folder level.
    if (c == ':' || c == '.' || c == '/') c = '_';
  }
  return config_path("githubcopilot/" + folder + "/info.json");
}

}  // namespace githubcopilot

// Gives null for a name with no cleanup of its own, so callers must test the result.
SharedCleanupHook sign_in_cleanup_hook(std::string_view name) {
  if (name == "huggingface") {
    // This lambda can be a coroutine itself because it captures nothing, so its frame never refers
    // back to the closure.
    return std::make_shared<const ProviderCleanupHook>([]() -> Task<Result<>> {
      TOVAN_CO_TRY(auto p, huggingface::token_file_path());
      std::error_code ec;
      // A file that is missing, or whose presence can't be determined, ends as success; only a
      // failed removal is reported.
      if (!std::filesystem::exists(p, ec) || ec) co_return Result<>{};
      if (const auto removed = unlink_file(p)) co_return std::unexpected(os_error(removed));
      co_return Result<>{};
    });
  }
  if (name == "xai_oauth") return quiet_file_hook(&xai_oauth::token_file_path);
  if (name == "gemini_oauth") return quiet_file_hook(&gemini_oauth::token_file_path);
  if (name == "chatgpt_codex") return quiet_file_hook(&chatgpt_codex::token_file_path);
  if (name == "kimi_code") return pooled_file_hook(&kimicode::token_file_path);
  if (name == "github_copilot") return pooled_file_hook(&githubcopilot::info_file_path);
  // Both names share one cache folder, so cleaning up either clears the stored sign-in of the
  // other as well. Here the whole folder is removed with its contents, not a single file.
  if (name == "databricks" || name == "databricks_v2") {
    return std::make_shared<const ProviderCleanupHook>([]() -> Task<Result<>> {
      TOVAN_CO_TRY(auto p, databricks::oauth_cache_dir());
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) co_return std::unexpected(os_error(ec));
      co_return Result<>{};
    });
  }
  return nullptr;
}

}  // namespace tovan::provider_registry
