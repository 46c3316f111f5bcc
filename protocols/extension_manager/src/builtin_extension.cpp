/*
 * Builds the initialize answer for an extension that runs inside the program, with the latest
 * protocol version and a fixed server version.
 */
#include "tovan/extension_manager/builtin_extension.hpp"

namespace tovan::extension_manager {

mcp::InitializeResult builtin_descriptor(std::string_view name, std::string_view title,
                                         std::optional<std::string> instructions, Capabilities capabilities) {
  mcp::InitializeResult info;
  info.protocol_version = std::string(mcp::protocol_version::latest);
  info.server_info = mcp::Implementation{std::string(name), "1.0.0", std::string(title)};
  info.capabilities = Json::object();
  // An empty object under "tools" is enough to announce tools; without it the capabilities stay an
  // empty object, not null.
  if (capabilities == Capabilities::tools) info.capabilities["tools"] = Json::object();
  info.instructions = std::move(instructions);
  return info;
}

}  // namespace tovan::extension_manager
