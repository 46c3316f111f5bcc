/*
 * Answers the handshake in two halves: it records what the client can do in cells on the server,
 * then reports what the agent offers. Other requests read those cells later; loading a session,
 * for example, uses two of them to shape its replay. The answer does not depend on the cells, and
 * takes only the protocol version from the request.
 */
#include "tovan/acp/initialize_handler.hpp"

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server {

Json agent_capabilities_meta() {
  Json tovan = Json::object();
  tovan["recipeParameterScopes"] = Json::object();
  Json meta = Json::object();
  meta["tovan"] = std::move(tovan);
  return meta;
}

acp_protocol::InitializeResponse initialize_response(std::uint16_t protocol_version) {
  acp_protocol::InitializeResponse out;
  // The client's version is sent back unchanged: a request with 1 is answered with 1.
  out.protocol_version = protocol_version;
  auto& caps = out.agent_capabilities;
  caps.load_session = true;
  caps.prompt_capabilities = acp_protocol::PromptCapabilities{.image = true, .audio = false, .embedded_context = true};
  caps.mcp_capabilities = acp_protocol::McpCapabilities{.http = true, .sse = false};
  // An empty object is enough to mark a capability as present, as it has no settings of its own.
  caps.session_capabilities.list = Json::object();
  caps.session_capabilities.delete_ = Json::object();
  caps.session_capabilities.close = Json::object();
  caps.meta = agent_capabilities_meta();
  out.auth_methods.push_back(acp_protocol::AuthMethod{"tovan-provider", "Configure Provider",
                                        "Run `tovan configure` to set up your AI provider and API key", std::nullopt});
  out.agent_info = acp_protocol::Implementation{"tovan", std::nullopt, TOVAN_VERSION, std::nullopt};
  return out;
}

async::Task<acp_protocol::InitializeResponse> AcpServerAgent::initialize(acp_protocol::InitializeRequest request) {
  log::debug(kLogTarget, "initialize request", {{"args", request.debug()}});

  // Each cell keeps the first connection-wide value; a later initialize only answers.
  const auto& caps = request.client_capabilities;
  client_fs_capability.set(caps.fs);
  client_terminal_capability.set(caps.terminal);
  const auto meta = ClientCapabilitiesMeta::from_client_capabilities(caps);
  // Points into meta, so meta has to stay alive while the flags below are read. It is null when
  // the client sent no such block, and the three flags that use it then become false.
  const TovanClientCapabilities* tovan = meta && meta->tovan ? &*meta->tovan : nullptr;
  client_mcp_host_info.set(mcp_host_info_from_initialize(request, tovan));
  client_custom_notifications.set(tovan && tovan->custom_notifications.value_or(false));
  client_recipe_parameter_requests.set(tovan && tovan->recipe_parameter_requests.value_or(false));
  client_tool_call_label_enrichment.set(tovan && tovan->tool_call_label_enrichment.value_or(false));
  // The presence of form counts, not what it holds.
  client_form_elicitation.set(caps.elicitation && caps.elicitation->form.has_value());
  bool login_shell = false;
  if (request.meta && request.meta->is_object()) {
    // Only a JSON true turns this on; 1 or "true" leaves it off.
    auto it = request.meta->find("tovan/useLoginShellPath");
    login_shell = it != request.meta->end() && it->is_boolean() && it->get<bool>();
  }
  use_login_shell_path.set(login_shell);
  // Set last, once the cells above have their values.
  initialized.set(true);

  co_return initialize_response(request.protocol_version);
}

}  // namespace tovan::acp::server
