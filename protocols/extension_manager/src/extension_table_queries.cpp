// Copies out of the extension table for callers that record or subset what is loaded.

#include "tovan/extension_manager/extension_manager.hpp"
#include "tovan/extension_manager/tool_filter.hpp"

namespace tovan::extension_manager {

// Returns the configurations as they were passed to add_extension, not the resolved forms. They
// are copied under the lock, so the result stays usable after the table changes.
async::Task<std::vector<ExtensionConfig>> ExtensionManager::get_extension_configs() {
  std::vector<ExtensionConfig> out;
  auto guard = co_await extensions_mutex_.lock();
  out.reserve(extensions_.size());
  for (const auto& [key, entry] : extensions_) {
    out.push_back(entry.config);
  }
  co_return out;
}

async::Task<std::vector<std::string>> ExtensionManager::list_extensions() {
  std::vector<std::string> out;
  auto guard = co_await extensions_mutex_.lock();
  out.reserve(extensions_.size());
  for (const auto& [key, entry] : extensions_) {
    out.push_back(key);
  }
  co_return out;
}

// Filters the manager's complete tool list to leave out one extension.
async::Task<std::vector<mcp::Tool>> ExtensionManager::prefixed_tools_except(std::string extension,
                                                                           std::string session_id) {
  auto tools = co_await list_all_tools(std::move(session_id));
  // A failed listing and a missing list both give an empty result, so the caller cannot tell them
  // from having no other tools.
  if (!tools || !*tools) {
    co_return std::vector<mcp::Tool>{};
  }
  co_return filter_tools_by_extension(**tools, std::nullopt, extension);
}

}  // namespace tovan::extension_manager
