#include "tovan/acp/client_capabilities.hpp"
#include "tovan/base/try.hpp"

namespace tovan::acp {

namespace {

// An object each of whose values is an object.
json::Result<std::map<std::string, Json>> read_extensions(const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("a map"));
  std::map<std::string, Json> out;
  for (const json::Member& m : node.members()) {
    TOVAN_TRY(auto settings, json::object_value(m.value));
    out.insert_or_assign(std::string(m.key), std::move(settings));
  }
  return out;
}

}  // namespace

json::Result<std::optional<TovanMcpHostCapabilities>> TovanMcpHostCapabilities::read(const json::Node& node) {
  if (node.is_null()) return std::nullopt;
  json::ObjectReader r(node, "struct TovanMcpHostCapabilities");
  TovanMcpHostCapabilities out;
  out.extensions = r.defaulted<std::optional<std::map<std::string, Json>>>(
      "extensions", std::nullopt, [](const json::Node& n) -> json::Result<std::optional<std::map<std::string, Json>>> {
        if (n.is_null()) return std::nullopt;
        TOVAN_TRY(auto e, read_extensions(n));
        return std::optional(std::move(e));
      });
  TOVAN_TRY(auto done, r.finish(std::move(out)));
  return std::optional(std::move(done));
}

json::Result<std::optional<TovanClientCapabilities>> TovanClientCapabilities::read(const json::Node& node) {
  if (node.is_null()) return std::nullopt;
  json::ObjectReader r(node, "struct TovanClientCapabilities");
  TovanClientCapabilities out;
  out.mcp_host_capabilities =
      r.defaulted<std::optional<TovanMcpHostCapabilities>>("mcpHostCapabilities", std::nullopt, &TovanMcpHostCapabilities::read);
  out.custom_notifications = r.defaulted<std::optional<bool>>("customNotifications", std::nullopt);
  out.recipe_parameter_requests = r.defaulted<std::optional<bool>>("recipeParameterRequests", std::nullopt);
  out.tool_call_label_enrichment = r.defaulted<std::optional<bool>>("toolCallLabelEnrichment", std::nullopt);
  TOVAN_TRY(auto done, r.finish(std::move(out)));
  return std::optional(std::move(done));
}

std::optional<ClientCapabilitiesMeta> ClientCapabilitiesMeta::from_client_capabilities(const acp_protocol::ClientCapabilities& caps) {
  if (!caps.meta || !caps.meta->is_object()) return std::nullopt;
  const Json meta = *caps.meta;  // read from a copy; the request stays as it is
  ClientCapabilitiesMeta out;
  if (auto it = meta.find("tovan"); it != meta.end()) {
    auto tovan = TovanClientCapabilities::read(json::Node(*it));
    if (!tovan) return std::nullopt;
    out.tovan = std::move(*tovan);
  }
  return out;
}

McpHostInfo mcp_host_info_from_initialize(const acp_protocol::InitializeRequest& request, const TovanClientCapabilities* tovan) {
  McpHostInfo out;
  if (request.client_info) {
    out.client_name = request.client_info->name;
    out.client_version = request.client_info->version;
  }
  if (tovan && tovan->mcp_host_capabilities) out.extensions = tovan->mcp_host_capabilities->extensions;
  return out;
}

}  // namespace tovan::acp
