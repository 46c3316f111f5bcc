/*
 * Supplies the factory that starts the extension, turning a failed creation into a logged warning
 * and an empty optional.
 */
#include "tovan/developer/developer_extension.hpp"

#include <tovan/developer/log_target.hpp>
#include <tovan/log/log.hpp>

#include "tovan/developer/developer_client.hpp"

namespace tovan::developer {

extension_manager::PlatformClientFactory developer_client_factory() {
  return [](extension_manager::PlatformExtensionContext) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    auto client = DeveloperClient::create();
    if (!client) {
      TOVAN_LOG_WARN(kLogTarget, "Failed to create developer client",
                     {"error", client.error().display()});
      return std::nullopt;
    }
    // Converts to the interface pointer explicitly, since the lambda returns an optional of that
    // type.
    return std::shared_ptr<mcp_client::McpClientTrait>(std::move(*client));
  };
}


}  // namespace tovan::developer
