#include "tovan/acp_methods/extension_methods.hpp"

#include <set>
#include <string>
#include <string_view>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/client_extensions.hpp>
#include <tovan/acp_methods/extension_encoding.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/config/platform_extensions.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::extension_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
using extensions::TovanExtension;

struct AddConfigExtensionRequest {
  TovanExtension extension;
  bool enabled = false;
  static json::Result<AddConfigExtensionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct AddConfigExtensionRequest", acp_protocol::kCustomRecord);
    AddConfigExtensionRequest out;
    out.extension = r.required<TovanExtension>("extension");
    out.enabled = r.defaulted<bool>("enabled", false);
    return r.finish(std::move(out));
  }
};

struct RemoveConfigExtensionRequest {
  std::string config_key;
  static json::Result<RemoveConfigExtensionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RemoveConfigExtensionRequest", acp_protocol::kCustomRecord);
    RemoveConfigExtensionRequest out;
    out.config_key = r.required<std::string>("configKey");
    return r.finish(std::move(out));
  }
};

struct SetConfigExtensionEnabledRequest {
  std::string config_key;
  bool enabled = false;
  static json::Result<SetConfigExtensionEnabledRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct SetConfigExtensionEnabledRequest", acp_protocol::kCustomRecord);
    SetConfigExtensionEnabledRequest out;
    out.config_key = r.required<std::string>("configKey");
    out.enabled = r.required<bool>("enabled");
    return r.finish(std::move(out));
  }
};

struct GetSessionExtensionsRequest {
  std::string session_id;
  static json::Result<GetSessionExtensionsRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct GetSessionExtensionsRequest", acp_protocol::kCustomRecord);
    GetSessionExtensionsRequest out;
    out.session_id = r.required<std::string>("sessionId");
    return r.finish(std::move(out));
  }
};

struct AddSessionExtensionRequest {
  std::string session_id;
  TovanExtension extension;
  static json::Result<AddSessionExtensionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct AddSessionExtensionRequest", acp_protocol::kCustomRecord);
    AddSessionExtensionRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.extension = r.required<TovanExtension>("extension");
    return r.finish(std::move(out));
  }
};

struct RemoveSessionExtensionRequest {
  std::string session_id;
  std::string extension_key;
  static json::Result<RemoveSessionExtensionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RemoveSessionExtensionRequest", acp_protocol::kCustomRecord);
    RemoveSessionExtensionRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.extension_key = r.required<std::string>("extensionKey");
    return r.finish(std::move(out));
  }
};

Answer empty() { return Json::object(); }

acp_protocol::Error not_found(std::string_view key) {
  return acp_protocol::invalid_params(Json("Extension '" + std::string(key) + "' not found"));
}

// Platform extensions the registry keeps out of listings, by name or registry key.
bool is_hidden(const std::string& name) {
  for (const auto& def : config::platform_extensions()) {
    if (def.hidden && (def.name == name || def.key == name)) return true;
  }
  return false;
}

Answer list_config_extensions() {
  const auto& config = config::Config::global();
  Json entries = Json::array();
  for (const auto& [key, entry] : config::extensions::get_all_extensions(config)) {
    if (is_hidden(entry.config.name())) continue;
    Json item = Json::object();
    item["extension"] = encode_extension(listed_extension(entry.config));
    item["enabled"] = entry.enabled;
    item["configKey"] = entry.config.key();
    entries.push_back(std::move(item));
  }
  Json warnings = Json::array();
  for (auto& w : config::extensions::get_warnings(config)) warnings.push_back(std::move(w));
  return Json{{"extensions", std::move(entries)}, {"warnings", std::move(warnings)}};
}

Answer add_config_extension(AddConfigExtensionRequest request) {
  TOVAN_TRY(auto converted, extensions::extension_config_from_client(std::move(request.extension)));
  const auto& config = config::Config::global();
  // Inline values become secrets under their variable names, all in one write, before
  // the entry names them.
  if (!converted.inline_env.empty()) {
    auto stored = config.update_secrets([&](config::SecretMap& secrets) -> config::ConfigResult<> {
      for (const auto& [name, value] : converted.inline_env) secrets.insert_or_assign(name, value);
      return {};
    });
    if (!stored) {
      return std::unexpected(acp_protocol::internal_error_with_context("Failed to save extension env secrets", stored.error().message()));
    }
  }
  config::extensions::set_extension(config, config::ExtensionEntry{request.enabled, std::move(converted.config)});
  return empty();
}

async::Task<Answer> list_session_extensions(AcpServerAgent& server, GetSessionExtensionsRequest request) {
  auto stored = co_await server.session_manager->get_session(request.session_id, false);
  if (!stored) co_return std::unexpected(acp_protocol::internal_error(Json(stored.error().message)));
  auto configs = agent::session_enabled_extensions(stored->extension_data);
  if (!configs) configs = agent::configured_enabled_extensions(config::Config::global());
  Json entries = Json::array();
  std::set<std::string> seen;
  for (const auto& c : *configs) {
    std::string key = c.key();
    if (!seen.insert(key).second) {
      co_return std::unexpected(acp_protocol::internal_error(Json("Duplicate session extension key '" + key + "'")));
    }
    Json item = Json::object();
    item["extension"] = encode_extension(listed_extension(c));
    item["extensionKey"] = std::move(key);
    entries.push_back(std::move(item));
  }
  co_return Json{{"extensions", std::move(entries)}};
}

async::Task<Answer> add_session_extension(AcpServerAgent& server, AddSessionExtensionRequest request) {
  // A session keeps no secrets of its own: inline values are refused there.
  TOVAN_CO_TRY(auto converted, extensions::session_extension_config_from_client(std::move(request.extension)));
  TOVAN_CO_TRY(auto live, co_await server.get_session_agent(request.session_id));
  std::shared_ptr<agent::Agent> agent = live;
  extension::ExtensionConfig config = std::move(converted);
  std::string session_id = request.session_id;
  auto added = co_await agent::add_extension(*agent, std::move(config), std::move(session_id));
  if (!added) co_return std::unexpected(acp_protocol::internal_error(Json(added.error().message())));
  co_return empty();
}

async::Task<Answer> remove_session_extension(AcpServerAgent& server, RemoveSessionExtensionRequest request) {
  TOVAN_CO_TRY(auto live, co_await server.get_session_agent(request.session_id));
  std::shared_ptr<agent::Agent> agent = live;
  std::string key = request.extension_key;
  std::string session_id = request.session_id;
  auto removed = co_await agent::remove_session_extension(*agent, std::move(key), std::move(session_id));
  if (!removed) co_return std::unexpected(acp_protocol::internal_error(Json(removed.error().message())));
  if (!*removed) co_return std::unexpected(not_found(request.extension_key));
  co_return empty();
}

}  // namespace

async::Task<Answer> config_extensions_list(const acp_protocol::IncomingRequest&, SharedServerState) {
  // Takes no params: whatever they hold, it lists.
  co_return list_config_extensions();
}

async::Task<Answer> config_extensions_add(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<AddConfigExtensionRequest>(request.params));
  co_return add_config_extension(std::move(r));
}

async::Task<Answer> config_extensions_remove(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<RemoveConfigExtensionRequest>(request.params));
  // An unknown key is no failure: the file simply keeps its other entries.
  config::extensions::remove_extension(config::Config::global(), r.config_key);
  co_return empty();
}

async::Task<Answer> config_extensions_set_enabled(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<SetConfigExtensionEnabledRequest>(request.params));
  if (!config::extensions::set_extension_enabled(config::Config::global(), r.config_key, r.enabled)) {
    co_return std::unexpected(not_found(r.config_key));
  }
  co_return empty();
}

async::Task<Answer> session_extensions_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<GetSessionExtensionsRequest>(request.params));
  co_return co_await list_session_extensions(*server, std::move(r));
}

async::Task<Answer> session_extensions_add(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<AddSessionExtensionRequest>(request.params));
  co_return co_await add_session_extension(*server, std::move(r));
}

async::Task<Answer> session_extensions_remove(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<RemoveSessionExtensionRequest>(request.params));
  co_return co_await remove_session_extension(*server, std::move(r));
}

}  // namespace tovan::acp_methods::extension_methods
