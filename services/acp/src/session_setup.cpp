// What a client is told right after it opened a session: how full the context window is
// and what the session has cost, from one consistent reading of session and provider.

#include <fmt/format.h>

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/slash_commands.hpp>
#include <tovan/config/config.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/acp/usage_updates.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/tokens/context_limit.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

// The warning is the routes', written where the answer was sent.
// A provider switch racing the reads makes an attempt start over; a session whose
// provider never settles gives up after this many.
constexpr int kMaxAttempts = 5;

// A session record and the context limit of its model, kept together because the limit means
// nothing for another provider or model.
struct SetupSnapshot {
  session_record::Session session;
  std::uint64_t context_limit = 0;
};

acp_protocol::Error session_error(std::string_view context, const session::Error& e) {
  return acp_protocol::internal_error_with_context(context, e.message);
}

// Reads session, provider and limit, then session and provider once more, and accepts the result
// only if nothing changed in between. No lock is held across these steps, so a switch is noticed
// rather than prevented. Only a mismatch starts a new attempt, at once and without a pause; a
// failed read or a session without a model ends the whole call.
async::Task<std::expected<SetupSnapshot, acp_protocol::Error>> setup_snapshot(AcpServerAgent& server, const std::string& id) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto first = co_await server.session_manager->get_session(id, false);
    if (!first) co_return std::unexpected(session_error("Failed to load session for setup notifications", first.error()));
    if (!first->model_config) co_return std::unexpected(acp_protocol::internal_error(Json("Session has no model")));
    const std::string model = first->model_config->model_name;
    const auto provider_name = first->provider_name;
    TOVAN_CO_TRY(auto agent, co_await server.get_session_agent(id));
    auto provider = (agent)->provider();
    if (!provider) {
      co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve session provider", provider.error().message()));
    }
    auto limit = co_await tokens::configured_context_limit(**provider, model);
    if (!limit) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve context limit", limit.error().message()));
    auto second = co_await server.session_manager->get_session(id, false);
    if (!second) {
      co_return std::unexpected(session_error("Failed to refresh session for setup notifications", second.error()));
    }
    auto again = (agent)->provider();
    if (!again) {
      co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to refresh session provider", again.error().message()));
    }
    // The session's provider name must also fit the agent's provider, which catches a switch that
    // has reached only one of the two. If the session says A while the agent already runs B, the
    // attempt is thrown away. A session without a provider name never passes and ends in the error
    // below after the last attempt.
    const bool consistent = provider_name && *provider_name == (*provider)->get_name() && *again == *provider &&
                            second->provider_name == provider_name && second->model_config &&
                            second->model_config->model_name == model;
    // The second reading is handed out, being the newer of the two.
    if (consistent) co_return SetupSnapshot{std::move(*second), *limit};
  }
  co_return std::unexpected(acp_protocol::internal_error(Json("Failed to read a settled session state for setup notifications")));
}

void warn_setup(std::string_view warning, const std::string& session_id, const acp_protocol::Error& e) {
  // The error's data is appended as JSON if there is any, so the log keeps details that the
  // message alone lacks.
  log::warn(kDispatchLogTarget, std::string(warning),
            {{"session_id", session_id},
             {"error", fmt::format("{} {}: {}", e.code, e.message, e.data ? json::write(*e.data) : std::string())}});
}

}  // namespace

// Sends the usage figures and then the slash commands, and does nothing without a connection.
// There is no result to return, so a failure is only logged, and the first one ends the sequence:
// if the usage update cannot be sent, the commands are not tried. The warning is a view held
// across suspensions, so its text must outlive the task.
async::Task<void> AcpServerAgent::send_setup_notifications(std::string session_id, std::string_view warning) {
  const auto* connection = client_connection.get();
  if (!connection) co_return;
  auto snapshot = co_await setup_snapshot(*this, session_id);
  if (!snapshot) {
    warn_setup(warning, session_id, snapshot.error());
    co_return;
  }
  // The figures of the session with its descendants; without them, none.
  auto tree = co_await session_manager->get_session_tree_usage(session_id);
  UsageUpdates updates =
      build_usage_updates(snapshot->session, tree ? *tree : session::SessionTreeUsage{}, snapshot->context_limit);
  const auto* custom = client_custom_notifications.get();
  // Our own form of the usage update goes only to a client that has custom notifications switched
  // on; the protocol's form follows in either case.
  if (custom && *custom) {
    auto sent = co_await send_tovan_update(*connection, session_id, std::move(updates.tovan));
    if (!sent) {
      warn_setup(warning, session_id, sent.error());
      co_return;
    }
  }
  auto sent = co_await send_session_update(*connection, session_id, std::move(updates.protocol));
  if (!sent) {
    warn_setup(warning, session_id, sent.error());
    co_return;
  }
  // An empty working directory becomes no folder at all, so that the skill lookup is not given an
  // empty path.
  const std::optional<std::filesystem::path> folder =
      snapshot->session.working_dir.empty() ? std::nullopt
                                            : std::optional<std::filesystem::path>(snapshot->session.working_dir);
  Json commands{{"sessionUpdate", "available_commands_update"},
                 {"availableCommands", slash_commands_value(list_slash_commands(folder, config::Config::global()))}};
  auto listed = co_await send_session_update(*connection, session_id, std::move(commands));
  if (!listed) warn_setup(warning, session_id, listed.error());
}

}  // namespace tovan::acp::server
