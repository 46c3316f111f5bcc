#include "tovan/skills_client/skills_extension.hpp"

#include <tovan/session_record/session.hpp>
#include <tovan/skills_client/skills_client.hpp>

namespace tovan::skills_client {

extension_manager::PlatformClientFactory skills_client_factory(const config::Config& config) {
  return [&config](extension_manager::PlatformExtensionContext ctx)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    std::optional<std::filesystem::path> working_dir;
    if (ctx.session && !ctx.session->working_dir.empty()) working_dir = ctx.session->working_dir;
    return make_skills_client(working_dir, config);
  };
}

void install_skills_extension() {
  // The store is taken when a client is built, so installing does not fix it early.
  extension_manager::install_platform_client_factory("skills", [](extension_manager::PlatformExtensionContext ctx) {
    return skills_client_factory(config::Config::global())(std::move(ctx));
  });
}

}  // namespace tovan::skills_client
