#pragma once
// Where the sign-in kinds keep their state under the configuration folder, and the hooks
// that remove it when the user deletes a provider's configuration.

#include <filesystem>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {

// The configuration folder joined with `relative`.
Result<std::filesystem::path> config_path(std::string_view relative);

namespace xai_oauth {
// Also creates the parent folder (failures ignored).
Result<std::filesystem::path> token_file_path();
}
namespace gemini_oauth {
Result<std::filesystem::path> token_file_path();
}
namespace chatgpt_codex {
Result<std::filesystem::path> token_file_path();
}
namespace kimicode {
Result<std::filesystem::path> token_file_path();
}
namespace databricks {
Result<std::filesystem::path> oauth_cache_dir();
}
namespace githubcopilot {
// Trailing '/' removed, then one leading "https://" when more follows.
std::string normalize_host(std::string_view host);
// "githubcopilot/info.json" for the public host, else a folder per host.
Result<std::filesystem::path> info_file_path();
}  // namespace githubcopilot

// The clean-up hook of one of the eight sign-in kinds; null for any other name.
SharedCleanupHook sign_in_cleanup_hook(std::string_view provider_name);

}  // namespace tovan::provider_registry
