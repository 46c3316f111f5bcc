#pragma once
// What a client declares of itself at "initialize" beyond the standard capabilities: the
// program's own capabilities under "tovan" in the "_meta" of clientCapabilities, and the
// record of the client as a host of MCP extensions that the agent manager takes.

#include <map>
#include <optional>
#include <string>

#include <tovan/acp_protocol/initialize.hpp>
#include <tovan/extension_manager/client_profile.hpp>

namespace tovan::acp {

// The client's name and version and the MCP extensions it hosts.
using McpHostInfo = extension_manager::ClientProfile;

struct TovanMcpHostCapabilities {
  // Extension identifier to its settings object; absent when not declared.
  std::optional<std::map<std::string, Json>> extensions;

  // null reads as absent (none); an object, or a one-element array of its field.
  static json::Result<std::optional<TovanMcpHostCapabilities>> read(const json::Node& node);
};

struct TovanClientCapabilities {
  std::optional<TovanMcpHostCapabilities> mcp_host_capabilities;
  std::optional<bool> custom_notifications;
  std::optional<bool> recipe_parameter_requests;
  std::optional<bool> tool_call_label_enrichment;

  // null reads as absent; an object (other keys skipped), or an array of the four values
  // in field order (shorter ones leave the rest absent).
  static json::Result<std::optional<TovanClientCapabilities>> read(const json::Node& node);
};

struct ClientCapabilitiesMeta {
  std::optional<TovanClientCapabilities> tovan;

  // None when the capabilities carry no "_meta" or anything inside it fails to read;
  // such failures are dropped.
  [[nodiscard]] static std::optional<ClientCapabilitiesMeta> from_client_capabilities(const acp_protocol::ClientCapabilities& caps);
};

// The client's name and version (from a readable clientInfo) and the extensions of its
// declared MCP host capabilities.
[[nodiscard]] McpHostInfo mcp_host_info_from_initialize(const acp_protocol::InitializeRequest& request,
                                                        const TovanClientCapabilities* tovan);

}  // namespace tovan::acp
