/*
 * Finds or builds the agent behind an ACP session and fits it to the connected client. A lookup is
 * answered from the session table when it can be; otherwise the stored session is loaded, an agent
 * is obtained from the execution manager, its developer client may be swapped for one that works
 * through the connection, the session's recipe is applied, and the agent enters the table. What
 * the client announced is read from cells that may still be unset, in which case the defaults
 * stay.
 */
#include "tovan/acp/session_agent.hpp"

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/recipe_session.hpp>

#include <tovan/acp/acp_developer_client.hpp>
#include <boost/asio/this_coro.hpp>

#include <tovan/acp/effort_updates.hpp>
#include <tovan/acp/inventory_refresh.hpp>
#include <tovan/acp/session_extensions.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session_record/session.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

acp_protocol::Error session_not_found(const std::string& session_id) {
  return acp_protocol::resource_not_found(Json("Session not found: " + session_id));
}

// The "error" key is present only when the result carries one, so a clean load gives just "name"
// and "success".
Json extension_results_value(const std::vector<agent::ExtensionLoadResult>& results) {
  Json out = Json::array();
  for (const auto& r : results) {
    Json item = Json::object();
    item["name"] = r.name;
    item["success"] = r.success;
    if (r.error) item["error"] = *r.error;
    out.push_back(std::move(item));
  }
  return out;
}

// Recognises the case by text, looking through the whole chain so that added context does not hide
// it. A link must equal the standard message exactly; one that merely contains it does not count.
bool is_auth_required(const tovan::Error& error) {
  const auto standard = acp_protocol::standard_message(acp_protocol::error_code::auth_required);
  for (const auto& message : error.chain()) {
    if (message == standard) return true;
  }
  return false;
}

namespace {

// A cell that was never set counts as false.
bool flag(const async::SetOnce<bool>& cell) {
  const bool* v = cell.get();
  return v && *v;
}

// Puts the client-backed developer client in the place of the agent's own, when the
// client reads or writes files or runs terminals and the agent has a developer
// extension. A client that cannot be built leaves the agent's own in place.
async::Task<void> install_acp_developer_client(AcpServerAgent& server, const acp_protocol::ConnectionHandle& connection,
                                               const std::string& session_id, agent::Agent& agent) {
  fs::ClientAbilities abilities;
  if (const auto* caps = server.client_fs_capability.get()) {
    abilities.read_text_file = caps->read_text_file;
    abilities.write_text_file = caps->write_text_file;
  }
  abilities.terminal = flag(server.client_terminal_capability);
  if (!abilities.any()) co_return;
  const std::string developer = "developer";
  const auto& extensions = agent.extensions();
  if (!extensions || !co_await extensions->is_extension_enabled(developer)) co_return;

  auto entry = extension_manager::find_platform_extension(developer);
  std::optional<std::shared_ptr<mcp_client::McpClientTrait>> inner;
  // There are two ways to end up without a client: no entry or factory leaves the optional empty,
  // and a factory may return a null pointer. The check below covers both.
  if (entry && entry->factory) inner = entry->factory(extension_manager::PlatformExtensionContext{});
  if (!inner || !*inner) {
    log::warn(kLogTarget, "Failed to create ACP developer client",
              {{"error", "the developer extension has no client in this program"}});
    co_return;
  }
  auto client = std::make_shared<fs::AcpDeveloperClient>(std::move(*inner), session_id, connection, abilities);
  std::optional<mcp::InitializeResult> info;
  // Copied out now, because the client itself is moved away in the add_client call.
  if (const auto* i = client->get_info()) info = *i;

  // The configuration the agent already has for this extension is kept, so the swap does not reset
  // its settings; the default serves only when none carries the name.
  std::optional<extension::ExtensionConfig> config;
  for (auto& c : co_await extensions->get_extension_configs()) {
    if (c.name() == developer) {
      config = std::move(c);
      break;
    }
  }
  if (!config) config = default_extension_config(developer);
  co_await extensions->add_client(developer, std::move(*config), std::move(client), std::move(info));
}

}  // namespace

async::Task<std::expected<agent::SessionAgent, acp_protocol::Error>> create_session_agent(AcpServerAgent& server,
                                                                           const acp_protocol::ConnectionHandle& connection,
                                                                           const session_record::Session& session) {
  agent::AgentRequest request;
  if (const auto* host = server.client_mcp_host_info.get()) request.client_profile = *host;
  // With naming disabled no forwarder is started and client_events stays as the request was built.
  if (!server.disable_session_naming) request.client_events = spawn_session_name_forwarder(connection);
  if (const auto* login_shell = server.use_login_shell_path.get()) request.login_shell_path = *login_shell;
  auto made = co_await server.execution_manager->agent_for_session(session.id, std::move(request));
  if (!made) {
    // Kept apart from other failures so that the client can tell a missing login from an internal
    // error.
    if (is_auth_required(made.error())) co_return std::unexpected(acp_protocol::auth_required());
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to create agent", made.error().display_chain()));
  }
  // Awaited before the agent is handed on, so the caller gets it with the swap already decided. It
  // returns nothing, so a client that could not be built does not fail the session.
  co_await install_acp_developer_client(server, connection, session.id, *made->agent);
  spawn_inventory_refresh(co_await boost::asio::this_coro::executor, server, session, made->agent);
  co_return std::move(*made);
}

// Registration comes last: if the agent cannot be made or the recipe does not apply, the table
// gets no entry and a later get_session_agent tries again.
async::Task<std::expected<agent::SessionAgent, acp_protocol::Error>> AcpServerAgent::open_session_agent(acp_protocol::ConnectionHandle connection,
                                                                                         session_record::Session session) {
  TOVAN_CO_TRY(auto made, co_await create_session_agent(*this, connection, session));
  TOVAN_CO_TRY_VOID(apply_session_recipe(*made.agent, session));
  co_await register_session_agent(session.id, made.agent);
  co_return std::move(made);
}

async::Task<void> AcpServerAgent::register_session_agent(std::string session_id, std::shared_ptr<agent::Agent> agent) {
  // The replaced agent is released outside the table's lock.
  std::shared_ptr<agent::Agent> replaced = sessions->put(session_id, agent);
  replaced.reset();
  // The table was given a copy of the pointer, so the parameter keeps the agent alive here even if
  // another call replaces the entry meanwhile.
  watch_provider_session_state(*this, session_id, *agent);
  co_return;
}

async::Task<tovan::Result<provider::ProviderPtr>> AcpServerAgent::create_provider(
    std::string name, provider_registry::ExtensionList extensions, std::optional<provider_registry::WorkingFolderContext> folder,
    bool use_defaults) const {
  // The factory's result is passed on unchanged, errors included.
  auto created = (*provider_factory)(std::move(name), std::move(extensions), std::move(folder), use_defaults);
  co_return co_await std::move(created);
}

async::Task<std::expected<std::shared_ptr<agent::Agent>, acp_protocol::Error>> AcpServerAgent::get_session_agent(
    std::string session_id) {
  SessionTable::Entry entry = sessions->find(session_id);
  // Checked before the agent and the store, so a closed session stays not found even while its row
  // still exists.
  if (entry.closed) co_return std::unexpected(session_not_found(session_id));
  if (entry.agent) co_return std::move(entry.agent);
  // Opening an agent needs the client's connection; until one is set, only sessions already in the
  // table can be found.
  const auto* connection = client_connection.get();
  if (!connection) co_return std::unexpected(session_not_found(session_id));
  // Whatever the store says (no row, a database failure), the session is not there for
  // the client.
  auto stored = co_await session_manager->get_session(session_id, false);
  if (!stored) co_return std::unexpected(session_not_found(session_id));
  // Unlike the lookup failures above, an error from opening reaches the caller as it is, so
  // auth_required is not turned into "Session not found".
  TOVAN_CO_TRY(auto opened, co_await open_session_agent(*connection, std::move(*stored)));
  co_return std::move(opened.agent);
}

}  // namespace tovan::acp::server
