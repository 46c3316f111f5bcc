#pragma once
// What the front end of a session said of itself when it connected: its name and
// version and the protocol extensions it can host. The extension manager takes from it
// the client name it gives MCP servers and whether the host can show MCP-app
// interfaces; without a profile, whether the front end is the terminal program decides.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/json/document.hpp>

namespace tovan::extension_manager {

inline constexpr std::string_view kAppUiExtension = "io.modelcontextprotocol/ui";

struct ClientProfile {
  std::optional<std::string> client_name;
  std::optional<std::string> client_version;
  // Absent when the client declared no extension map; an empty map is a declaration.
  std::optional<std::map<std::string, Json>> extensions;

  friend bool operator==(const ClientProfile&, const ClientProfile&) = default;
};

// The profile's name, else "tovan-cli" for the terminal program and "tovan-desktop"
// for any other front end.
[[nodiscard]] std::string client_name_for(const std::optional<ClientProfile>& profile, bool cli);
// With a profile: its extension map holds "io.modelcontextprotocol/ui". Without one:
// every front end but the terminal program.
[[nodiscard]] bool app_interfaces_for(const std::optional<ClientProfile>& profile, bool cli);

}  // namespace tovan::extension_manager
