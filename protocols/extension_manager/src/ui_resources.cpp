// The resources that extensions offer as apps: those whose uri starts with "ui://".

#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>

#include "tovan/extension_manager/extension_manager.hpp"

namespace tovan::extension_manager {

// Asks the extensions one after another, in the order of the snapshot, and pairs each app resource
// with the name of the extension that offered it. One that fails is logged and skipped, so the
// others still contribute.
async::Task<std::vector<std::pair<std::string, mcp::Resource>>> ExtensionManager::get_ui_resources(
    std::string session_id) {
  std::vector<std::pair<std::string, McpClientHandle>> clients;
  {
    // The guard ends with this block. The requests below run on copied handles, so a slow server
    // does not keep others waiting for the lock.
    auto guard = co_await extensions_mutex_.lock();
    for (const auto& [key, entry] : extensions_) clients.emplace_back(key, entry.client);
  }
  std::vector<std::pair<std::string, mcp::Resource>> found;
  for (const auto& [name, client] : clients) {
    std::string session = session_id;
    async::CancellationToken token;
    auto page = co_await client->list_resources(std::move(session), std::nullopt, std::move(token));
    if (!page) {
      TOVAN_LOG_WARN(kLogTarget, "Failed to list resources for " + name + ": " + page.error().display());
      continue;
    }
    for (auto& resource : page->resources) {
      if (resource.uri.starts_with("ui://")) found.emplace_back(name, std::move(resource));
    }
  }
  co_return found;
}

}  // namespace tovan::extension_manager
