// "session/load": a stored session brought in line with the client's request, its
// history sent again, its agent brought up on this connection.

#include <fmt/format.h>

#include <tovan/acp/log_target.hpp>
#include <tovan/acp_protocol/message_payloads.hpp>
#include <tovan/acp/provider_defaults.hpp>
#include <tovan/acp/response_builder.hpp>
#include <tovan/acp/resumed_turn.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/acp/session_extensions.hpp>
#include <tovan/acp/session_setup_meta.hpp>
#include <tovan/acp/tool_call_enrichment.hpp>
#include <tovan/acp_protocol/tool_call_payloads.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/acp/working_dir.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/reply_stream/agent_event.hpp>
#include <tovan/reply_stream/provider_session.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

// "replayTail": a whole number above zero, else none.
std::optional<std::size_t> replay_tail(const std::optional<Json>& meta) {
  if (!meta || !meta->is_object()) return std::nullopt;
  auto it = meta->find("replayTail");
  if (it == meta->end() || !it->is_number_unsigned()) return std::nullopt;
  const auto n = it->get<std::uint64_t>();
  if (n == 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

// A replay may start at a prompt the user typed: a user message that answers no tool call.
bool starts_a_replay(const conversation::Message& m) {
  if (m.role != conversation::Role::User) return false;
  return std::none_of(m.content.begin(), m.content.end(),
                      [](const auto& c) { return std::holds_alternative<conversation::ToolResponse>(c); });
}

// The messages as the client saw them live: hidden ones left out, the user's copy of
// the others, and an empty answer cut off by the output-token limit carrying the text
// the live turn showed for it. The tail counts these, not the stored ones.
std::vector<conversation::Message> replayable_messages(const std::vector<conversation::Message>& stored) {
  std::vector<conversation::Message> out;
  for (const auto& m : stored) {
    if (!m.metadata.user_visible) continue;
    auto copy = conversation::user_visible_copy(m);
    acp_protocol::apply_output_limit_fallback(copy);
    if (copy.content.empty()) continue;
    out.push_back(std::move(copy));
  }
  return out;
}

// The index the replay starts at: the last `tail` messages, moved back to the user
// prompt that opened their exchange, or the first message when there is none.
std::size_t replay_start(const std::vector<conversation::Message>& messages, std::optional<std::size_t> tail) {
  if (!tail || *tail >= messages.size()) return 0;
  for (std::size_t i = messages.size() - *tail + 1; i-- > 0;) {
    if (starts_a_replay(messages[i])) return i;
  }
  return 0;
}

Json session_notification(const std::string& session_id, Json update) {
  Json out = Json::object();
  out["sessionId"] = session_id;
  out["update"] = std::move(update);
  return out;
}

// A chain summary stored with the request goes back on its tool call.
void add_chain_summary(Json& tool_call, const conversation::ToolRequest& request) {
  auto summary = stored_chain_summary(request);
  if (!summary) return;
  Json& meta = tool_call["_meta"];
  if (!meta.is_object()) meta = Json::object();
  Json& tovan = meta["tovan"];
  if (!tovan.is_object()) tovan = Json::object();
  auto [key, record] = tool_chain_summary_meta(*summary);
  tovan[key] = std::move(record);
}

async::Task<std::expected<void, acp_protocol::Error>> replay(const acp_protocol::ConnectionHandle& connection, const std::string& session_id,
                                                const std::vector<conversation::Message>& messages, std::size_t start,
                                                bool label_enrichment, bool custom_notifications) {
  const std::string method(acp_protocol::method::session_update);
  std::map<std::string, conversation::ToolRequest> requests;
  for (std::size_t i = start; i < messages.size(); ++i) {
    const auto& message = messages[i];
    for (const auto& item : message.content) {
      std::optional<Json> update;
      if (auto chunk = acp_protocol::chunk_item(item, message)) {
        update = acp_protocol::content_chunk_with_meta(*chunk, message);
      } else if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
        requests.insert_or_assign(request->id, *request);
        update = acp_protocol::build_tool_call(*request, message, label_enrichment);
        if (label_enrichment) add_chain_summary(*update, *request);
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        auto known = requests.find(response->id);
        update = acp_protocol::build_tool_call_update(*response, known == requests.end() ? nullptr : &known->second, true);
      }
      if (!update) continue;
      TOVAN_CO_TRY_VOID(co_await connection.notify(method, session_notification(session_id, std::move(*update))));
    }
    // As live, the usage of the call that produced the message follows its content.
    if (message.metadata.usage) {
      const reply_stream::SessionMetrics usage{session_id, message.id, *message.metadata.usage};
      TOVAN_CO_TRY_VOID(co_await forward_message_usage(connection, session_id, custom_notifications, usage));
    }
  }
  co_return std::expected<void, acp_protocol::Error>{};
}

}  // namespace

async::Task<void> resume_provider_session(const provider::ProviderPtr& provider,
                                          const std::optional<session_record::Conversation>& conversation) {
  const std::string name(provider->get_name());
  if (!conversation) co_return;
  auto id = reply_stream::latest_provider_session_id(*conversation, name);
  if (!id) co_return;
  auto* agent = provider->agent_session();
  if (agent == nullptr) co_return;
  auto resumed = co_await agent->resume_session(std::move(*id));
  if (!resumed) {
    log::warn(kLogTarget, "Could not resume provider session during ACP session setup",
              {{"provider", name}, {"error", resumed.error().display()}});
  }
}

async::Task<std::expected<session_record::Session, acp_protocol::Error>> AcpServerAgent::apply_session_request_settings(
    session_record::Session session, std::filesystem::path working_dir, std::vector<acp_protocol::McpServer> servers) {
  auto update = session_manager->update_session(session.id);
  bool write = false;
  if (!same_directory(session.working_dir, working_dir)) {
    update = std::move(update).working_dir(working_dir);
    write = true;
  }
  if (!session.provider_name || !session.model_config) {
    TOVAN_CO_TRY(auto defaults, configured_provider_and_model());
    update = std::move(update).provider_name(defaults.provider).model_config(defaults.model);
    write = true;
  }
  if (!servers.empty()) {
    auto configs = agent::session_enabled_extensions(session.extension_data).value_or(std::vector<extension::ExtensionConfig>{});
    TOVAN_CO_TRY_VOID(add_mcp_servers_as_extensions(configs, std::move(servers)));
    update = std::move(update).extension_data(store_session_extensions(session, configs));
    write = true;
  }
  if (!write) co_return session;
  if (auto stored = co_await std::move(update).apply(); !stored) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to update session", stored.error().message));
  }
  // An agent built from the old settings must not be handed out again.
  execution_manager->remove_session(session.id);
  auto reloaded = co_await session_manager->get_session(session.id, true);
  if (!reloaded) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to reload session", reloaded.error().message));
  co_return std::move(*reloaded);
}

async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> AcpServerAgent::load_session(
    acp_protocol::LoadSessionRequest request, std::shared_ptr<AcpServerAgent> self) {
  log::debug(kLogTarget, "load session request", {{"session_id", request.session_id}, {"cwd", request.cwd}});
  const std::string session_id = request.session_id;
  auto stored = co_await session_manager->get_session(session_id, true);
  if (!stored) co_return std::unexpected(acp_protocol::resource_not_found(Json("Session not found: " + session_id)));
  const std::string working_dir = optional_dir ? optional_dir->string() : request.cwd;
  TOVAN_CO_TRY_VOID(validate_cwd(working_dir));

  TOVAN_CO_TRY(auto session, co_await apply_session_request_settings(std::move(*stored), working_dir, std::move(request.mcp_servers)));
  const auto* connection = client_connection.get();
  if (!connection) co_return std::unexpected(acp_protocol::resource_not_found(Json("Session not found: " + session_id)));

  // The client rebuilds its view before the agent exists, so nothing the agent sends can
  // come between the replayed messages.
  const std::vector<conversation::Message> empty;
  const auto& messages = session.conversation ? *session.conversation : empty;
  const auto replayable = replayable_messages(messages);
  const std::size_t start = replay_start(replayable, replay_tail(request.meta));
  const auto* labels = client_tool_call_label_enrichment.get();
  const auto* custom = client_custom_notifications.get();
  TOVAN_CO_TRY_VOID(co_await replay(*connection, session_id, replayable, start, labels && *labels, custom && *custom));

  TOVAN_CO_TRY(auto started, co_await open_session_agent(*connection, session));
  auto provider = started.agent->provider();
  if (!provider) {
    co_return std::unexpected(
        acp_protocol::internal_error_with_context("Failed to get provider while loading ACP session", provider.error().message()));
  }
  co_await resume_provider_session(*provider, session.conversation);
  // The extensions learn the folder the session is loaded in.
  co_await started.agent->extensions()->update_roots(session.working_dir);

  auto reloaded = co_await session_manager->get_session(session_id, false);
  if (!reloaded) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to reload session", reloaded.error().message));

  auto options = co_await response_builder::build_session_config(
      *provider_inventory, *reloaded, response_builder::thinking_effort_source(*started.agent));
  Json meta = session_setup_meta(*reloaded, started.extension_results);
  if (start > 0) meta["replaySkipped"] = static_cast<std::uint64_t>(start);
  SessionSetupAnswer answer{
      .modes = std::move(options.modes), .config_options = std::move(options.config_options), .meta = std::move(meta)};

  TOVAN_CO_TRY_VOID(co_await pick_up_tool_confirmations(std::move(self), *connection, session_id, started.agent, messages));

  // A session the client closed earlier takes turns again once it is loaded.
  sessions->reopen(session_id);
  co_return answer;
}

}  // namespace tovan::acp::server
