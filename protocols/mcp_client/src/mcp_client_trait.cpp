/*
 * Supplies default behaviour for a tool source, so that an implementation overrides just the
 * operations it serves. The resource and prompt requests fail with the transport-closed error, as
 * if no server were connected. Closing and changing the working directory succeed without doing
 * anything, so callers can run them on any source without a special case.
 */
#include "tovan/mcp_client/mcp_client_trait.hpp"

namespace tovan::mcp_client {

async::Task<NotificationReceiver> McpClientTrait::subscribe_notifications() {
  auto [tx, rx] = async::make_channel<ServerNotification>(1);
  // Dropping the only sender closes the channel, so a subscriber's first receive ends with a
  // closed error instead of waiting for ever.
  tx.reset();
  // The explicit move is needed because rx is a structured binding, which co_return does not move
  // from by itself.
  co_return std::move(rx);
}

std::optional<std::string> McpClientTrait::get_instructions() const {
  const auto* info = get_info();
  // A source may have no server info, as before a handshake, and then it has no instructions
  // either.
  if (info == nullptr) {
    return std::nullopt;
  }
  return info->instructions;
}

async::Task<ServiceResult<mcp::ListResourcesResult>> McpClientTrait::list_resources(std::string,
                                                                                    std::optional<std::string>,
                                                                                    async::CancellationToken) {
  co_return std::unexpected(ServiceError::transport_closed());
}

async::Task<ServiceResult<mcp::ReadResourceResult>> McpClientTrait::read_resource(std::string, std::string,
                                                                                  async::CancellationToken) {
  co_return std::unexpected(ServiceError::transport_closed());
}

async::Task<ServiceResult<mcp::ListPromptsResult>> McpClientTrait::list_prompts(std::string,
                                                                                std::optional<std::string>,
                                                                                async::CancellationToken) {
  co_return std::unexpected(ServiceError::transport_closed());
}

async::Task<ServiceResult<mcp::GetPromptResult>> McpClientTrait::get_prompt(std::string, std::string, Json,
                                                                            async::CancellationToken) {
  co_return std::unexpected(ServiceError::transport_closed());
}

async::Task<std::optional<std::string>> McpClientTrait::get_moim(std::string) { co_return std::nullopt; }

async::Task<Result<void>> McpClientTrait::close() { co_return Result<void>(); }

async::Task<ServiceResult<void>> McpClientTrait::update_working_dir(std::filesystem::path) {
  co_return ServiceResult<void>();
}

}  // namespace tovan::mcp_client
