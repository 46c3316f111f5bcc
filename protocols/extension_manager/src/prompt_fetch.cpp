/*
 * Fetches one named prompt from one extension's client, turning both an unknown extension and a
 * failed request into a plain text Error.
 */
#include "tovan/extension_manager/extension_manager.hpp"

namespace tovan::extension_manager {

async::Task<Result<mcp::GetPromptResult>> ExtensionManager::get_prompt(std::string session_id, std::string extension,
                                                                      std::string prompt, Json arguments,
                                                                      async::CancellationToken token) {
  // The name is normalized for the lookup, but the error message repeats it as the caller wrote
  // it.
  auto client = co_await client_for(normalize_extension_name(extension));
  if (!client) {
    co_return std::unexpected(Error("Extension " + extension + " not found"));
  }
  auto fetched = co_await (*client)->get_prompt(std::move(session_id), std::move(prompt), std::move(arguments),
                                                std::move(token));
  if (!fetched) {
    co_return std::unexpected(Error("Failed to get prompt: " + fetched.error().display()));
  }
  co_return std::move(*fetched);
}

}  // namespace tovan::extension_manager
