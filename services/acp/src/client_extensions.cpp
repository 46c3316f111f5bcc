#include "tovan/acp/client_extensions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <tovan/json/codec.hpp>
#include <tovan/json/variant.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::extensions {

namespace {

constexpr std::array<std::string_view, 3> kKinds = {"builtin", "platform", "mcp"};

json::Result<acp_protocol::McpServer> read_server(const json::Node& node) {
  if (auto server = acp_protocol::mcp_server_from(node.value())) return std::move(*server);
  return std::unexpected(json::untagged_mismatch(node, "McpServer"));
}

acp_protocol::Error refused(std::string_view text) { return acp_protocol::invalid_params(Json(std::string(text))); }

std::map<std::string, std::string> header_map(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) out[name] = value;  // a later one wins
  return out;
}

}  // namespace

json::Result<TovanExtension> TovanExtension::from_json(const json::Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "type", "internally tagged enum TovanExtension", kKinds));
  TovanExtension out;
  out.kind = static_cast<Kind>(tagged.variant);
  switch (out.kind) {
    case Kind::Builtin: {
      auto r = tagged.fields("struct variant TovanExtension::Builtin");
      out.name = r.required<std::string>("name");
      out.description = r.optional<std::string>("description");
      out.display_name = r.optional<std::string>("display_name");
      out.timeout = r.optional<std::uint64_t>("timeout");
      out.bundled = r.optional<bool>("bundled");
      out.available_tools = r.optional<std::vector<std::string>>("available_tools");
      return r.finish(std::move(out));
    }
    case Kind::Platform: {
      auto r = tagged.fields("struct variant TovanExtension::Platform");
      out.name = r.required<std::string>("name");
      out.description = r.optional<std::string>("description");
      out.display_name = r.optional<std::string>("display_name");
      out.bundled = r.optional<bool>("bundled");
      out.available_tools = r.optional<std::vector<std::string>>("available_tools");
      return r.finish(std::move(out));
    }
    case Kind::Mcp: {
      auto r = tagged.fields("struct variant TovanExtension::Mcp");
      out.server = r.required("server", read_server);
      out.env_keys = r.defaulted<std::vector<std::string>>("envKeys", {});
      out.description = r.optional<std::string>("description");
      out.timeout = r.optional<std::uint64_t>("timeout");
      out.socket = r.optional<std::string>("socket");
      out.client_id = r.optional<std::string>("clientId");
      out.client_secret_key = r.optional<std::string>("clientSecretKey");
      out.scopes = r.defaulted<std::vector<std::string>>("scopes", {});
      out.bundled = r.optional<bool>("bundled");
      out.available_tools = r.optional<std::vector<std::string>>("available_tools");
      return r.finish(std::move(out));
    }
  }
  return out;
}

std::expected<ClientExtensionConfig, acp_protocol::Error> extension_config_from_client(TovanExtension record) {
  ClientExtensionConfig out;
  const std::vector<std::string> no_tools;
  switch (record.kind) {
    case TovanExtension::Kind::Builtin: {
      extension::BuiltinExtension b;
      b.name = std::move(record.name);
      b.description = record.description.value_or("");
      b.display_name = std::move(record.display_name);
      b.timeout = record.timeout;
      b.bundled = record.bundled;
      b.available_tools = record.available_tools.value_or(no_tools);
      out.config = std::move(b);
      return out;
    }
    case TovanExtension::Kind::Platform: {
      extension::PlatformExtension p;
      p.name = std::move(record.name);
      p.description = record.description.value_or("");
      p.display_name = std::move(record.display_name);
      p.bundled = record.bundled;
      p.available_tools = record.available_tools.value_or(no_tools);
      out.config = std::move(p);
      return out;
    }
    case TovanExtension::Kind::Mcp: break;
  }
  acp_protocol::McpServer& server = record.server;
  switch (server.kind) {
    case acp_protocol::McpServer::Kind::Sse:
      return std::unexpected(refused("SSE is unsupported, migrate to streamable_http"));
    case acp_protocol::McpServer::Kind::Stdio: {
      if (record.socket) return std::unexpected(refused("socket is only supported for streamable_http MCP extensions"));
      if (record.client_id || record.client_secret_key || !record.scopes.empty()) {
        return std::unexpected(refused("OAuth client fields are only supported for streamable_http MCP extensions"));
      }
      extension::StdioExtension s;
      s.name = std::move(server.name);
      s.cmd = std::move(server.command);
      s.args = std::move(server.args);
      s.env_keys = std::move(record.env_keys);
      for (auto& [name, value] : server.env) {
        if (std::find(s.env_keys.begin(), s.env_keys.end(), name) == s.env_keys.end()) s.env_keys.push_back(name);
        out.inline_env.emplace_back(std::move(name), std::move(value));
      }
      s.description = record.description.value_or("");
      s.timeout = record.timeout;
      s.bundled = record.bundled;
      s.available_tools = record.available_tools.value_or(no_tools);
      out.config = std::move(s);
      return out;
    }
    case acp_protocol::McpServer::Kind::Http: {
      extension::StreamableHttpExtension h;
      h.name = std::move(server.name);
      h.uri = std::move(server.url);
      h.headers = header_map(server.headers);
      h.env_keys = std::move(record.env_keys);
      h.socket = std::move(record.socket);
      h.client_id = std::move(record.client_id);
      h.client_secret_key = std::move(record.client_secret_key);
      h.scopes = std::move(record.scopes);
      h.timeout = record.timeout;
      h.bundled = record.bundled;
      h.description = record.description.value_or("");
      h.available_tools = record.available_tools.value_or(no_tools);
      out.config = std::move(h);
      return out;
    }
  }
  return out;
}

std::expected<extension::ExtensionConfig, acp_protocol::Error> session_extension_config_from_client(TovanExtension record) {
  TOVAN_TRY(auto converted, extension_config_from_client(std::move(record)));
  if (!converted.inline_env.empty()) {
    return std::unexpected(
        refused("extension env values must be passed via envKeys referencing stored secrets, not inline env"));
  }
  return std::move(converted.config);
}

std::expected<std::optional<std::vector<TovanExtension>>, acp_protocol::Error> enabled_extensions_from_meta(
    const std::optional<Json>& meta) {
  using Out = std::optional<std::vector<TovanExtension>>;
  if (!meta || !meta->is_object()) return Out{};
  auto it = meta->find("enabledExtensions");
  if (it == meta->end()) return Out{};
  auto records = json::Codec<std::vector<TovanExtension>>::decode(json::Node(*it));
  if (!records) return std::unexpected(refused("enabledExtensions: " + records.error().message()));
  return Out(std::move(*records));
}

}  // namespace tovan::acp::extensions
