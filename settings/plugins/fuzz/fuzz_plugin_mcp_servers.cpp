// A plugin's .mcp.json is whatever its author wrote: any text either fails to read or
// gives servers that become stdio configurations named after the plugin, never a throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/plugins/mcp_servers.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto servers = tovan::plugins::mcp_servers::parse_mcp_servers_document(text);
  if (!servers) return 0;
  auto configs = tovan::plugins::mcp_servers::servers_to_extension_configs("p", "/root", *servers);
  if (configs.size() != servers->size()) std::abort();
  for (const auto& config : configs) {
    const auto* stdio = config.as<tovan::extension::StdioExtension>();
    if (!stdio || !stdio->name.starts_with("p:") || stdio->timeout != 300u) std::abort();
  }
  return 0;
}
