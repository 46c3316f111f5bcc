#include "tovan/acp_methods/extension_encoding.hpp"

#include <array>

#include "tovan/json/value_ops.hpp"

namespace tovan::acp_methods {

namespace {

using extensions::TovanExtension;
using Kind = TovanExtension::Kind;
using StringList = std::vector<std::string>;
using OptText = std::optional<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::array<std::string_view, 3> kTags = {"builtin", "platform", "mcp"};

Json pairs_value(const Pairs& pairs) {
  Json out = Json::array();
  for (const auto& [name, value] : pairs) out.push_back(Json{{"name", name}, {"value", value}});
  return out;
}

Json server_value(const acp_protocol::McpServer& server) {
  Json out = Json::object();
  if (server.kind == acp_protocol::McpServer::Kind::Stdio) {
    out["name"] = server.name;
    out["command"] = server.command;
    out["args"] = server.args;
    out["env"] = pairs_value(server.env);
  } else {
    out["type"] = server.kind == acp_protocol::McpServer::Kind::Http ? "http" : "sse";
    out["name"] = server.name;
    out["url"] = server.url;
    out["headers"] = pairs_value(server.headers);
  }
  if (server.meta) out["_meta"] = *server.meta;
  return out;
}

void put_list(Json& out, std::string_view key, const StringList& list) {
  if (!list.empty()) out[std::string(key)] = list;
}

OptText non_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<StringList> listed_tools(const StringList& tools) {
  if (tools.empty()) return std::nullopt;
  return tools;
}

}  // namespace

Json encode_extension(const TovanExtension& ext) {
  Json out = Json::object();
  out["type"] = kTags[static_cast<std::size_t>(ext.kind)];
  switch (ext.kind) {
    case Kind::Builtin:
      out["name"] = ext.name;
      json::put_present(out, "description", ext.description);
      json::put_present(out, "display_name", ext.display_name);
      json::put_present(out, "timeout", ext.timeout);
      json::put_present(out, "bundled", ext.bundled);
      json::put_present(out, "available_tools", ext.available_tools);
      break;
    case Kind::Platform:
      out["name"] = ext.name;
      json::put_present(out, "description", ext.description);
      json::put_present(out, "display_name", ext.display_name);
      json::put_present(out, "bundled", ext.bundled);
      json::put_present(out, "available_tools", ext.available_tools);
      break;
    case Kind::Mcp:
      out["server"] = server_value(ext.server);
      put_list(out, "envKeys", ext.env_keys);
      json::put_present(out, "description", ext.description);
      json::put_present(out, "timeout", ext.timeout);
      json::put_present(out, "socket", ext.socket);
      json::put_present(out, "clientId", ext.client_id);
      json::put_present(out, "clientSecretKey", ext.client_secret_key);
      put_list(out, "scopes", ext.scopes);
      json::put_present(out, "bundled", ext.bundled);
      json::put_present(out, "available_tools", ext.available_tools);
      break;
  }
  return out;
}

TovanExtension listed_extension(const extension::ExtensionConfig& config) {
  TovanExtension out;
  out.name = config.name();
  out.description = non_empty(config.description());
  out.available_tools = listed_tools(config.available_tools());
  if (const auto* b = config.as<extension::BuiltinExtension>()) {
    out.kind = Kind::Builtin;
    out.display_name = b->display_name;
    out.timeout = b->timeout;
    out.bundled = b->bundled;
  } else if (const auto* p = config.as<extension::PlatformExtension>()) {
    out.kind = Kind::Platform;
    out.display_name = p->display_name;
    out.bundled = p->bundled;
  } else if (const auto* s = config.as<extension::StdioExtension>()) {
    out.kind = Kind::Mcp;
    out.server.kind = acp_protocol::McpServer::Kind::Stdio;
    out.server.name = s->name;
    out.server.command = s->cmd;
    out.server.args = s->args;
    out.env_keys = s->env_keys;
    out.timeout = s->timeout;
    out.bundled = s->bundled;
  } else if (const auto* h = config.as<extension::StreamableHttpExtension>()) {
    out.kind = Kind::Mcp;
    out.server.kind = acp_protocol::McpServer::Kind::Http;
    out.server.name = h->name;
    out.server.url = h->uri;
    for (const auto& [k, v] : h->headers) out.server.headers.emplace_back(k, v);
    out.env_keys = h->env_keys;
    out.timeout = h->timeout;
    out.socket = h->socket;
    out.client_id = h->client_id;
    out.client_secret_key = h->client_secret_key;
    out.scopes = h->scopes;
    out.bundled = h->bundled;
  }
  return out;
}

}  // namespace tovan::acp_methods
