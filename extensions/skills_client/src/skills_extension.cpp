/*
 * Connects an extension manager to the skills client through a lambda that picks the working
 * folder from the context and builds a new client on each call.
 */
#include "tovan/skills_client/skills_extension.hpp"

#include <tovan/session_record/session.hpp>
#include <tovan/skills_client/skills_client.hpp>

namespace tovan::skills_client {

extension_manager::PlatformClientFactory skills_client_factory(const config::Config& config) {
  return [&config](extension_manager::PlatformExtensionContext ctx)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    std::optional<std::filesystem::path> working_dir;
    // An empty folder is left out here so that make_skills_client falls back to the current
    // folder.
    if (ctx.session && !ctx.session->working_dir.empty()) working_dir = ctx.session->working_dir;
    return make_skills_client(working_dir, config);
  };
}

}  // namespace tovan::skills_client
