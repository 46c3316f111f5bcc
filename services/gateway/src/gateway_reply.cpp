// A paired user's session: made when the user pairs, brought in line with the
// configuration before each turn, and the turn itself with its text and approval
// questions carried into the chat.

#include <ctime>
#include <filesystem>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/agent_configuration.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/extension_loading.hpp>
#include <tovan/agent/registry_provider_source.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/config/tovan_mode.hpp>
#include <tovan/conversation/message_encoding.hpp>
#include <tovan/gateway/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/plugins/mcp_servers.hpp>
#include <tovan/session/session_manager.hpp>

#include "tovan/base/try.hpp"
#include "tovan/gateway/gateway_handler.hpp"

namespace tovan::gateway {

namespace {

namespace fs = std::filesystem;
// Applies when neither turn-limit setting yields a number.
constexpr std::uint32_t kDefaultGatewayMaxTurns = 5;
// Pause between two typing indicators; the time a send takes comes on top of it.
constexpr auto kTypingRefreshInterval = std::chrono::seconds(4);

// Plugin servers come after the configured extensions. The order matters, because
// sync_session_config compares this list with the recorded one item by item, so the same
// extensions in another order count as a change.
std::vector<extension::ExtensionConfig> current_extensions(const std::string& working_dir) {
  const auto& config = config::Config::global();
  auto list = agent::configured_enabled_extensions(config);
  for (auto& plugin : plugins::mcp_servers::load_plugin_mcp_servers(working_dir, config)) list.push_back(std::move(plugin));
  return list;
}

// Falls back to Auto whenever the configuration yields no mode.
provider::TovanMode current_mode() {
  auto mode = config::get_tovan_mode(config::Config::global());
  return mode ? *mode : provider::TovanMode::Auto;
}

// The gateway's own setting wins over the general one, and a key that is unset or can't be read as
// a number falls through to the next. With only TOVAN_MAX_TURNS at 20 the result is 20; with
// neither it is 5.
std::uint32_t turn_limit() {
  const auto& config = config::Config::global();
  for (const char* key : {"TOVAN_GATEWAY_MAX_TURNS", "TOVAN_MAX_TURNS"}) {
    if (auto v = config.get_param<std::uint32_t>(key)) return *v;
  }
  return kDefaultGatewayMaxTurns;
}

// Runs detached beside stream_reply, so it takes the gateway, the user and the token by value
// instead of borrowing them. The value sent through done at the end is what stop_typing waits for;
// leaving the loop without sending it would stall the turn there.
async::Task<void> typing_refresh_task(std::shared_ptr<PlatformGateway> gateway, PlatformUser user,
                                      async::CancellationToken token, async::OneshotSender<bool> done) {
  while (true) {
    // The wait comes before the send because stream_reply has already shown the first indicator.
    // Cancelling the token cuts the sleep short and leaves waited empty, which ends the loop.
    auto waited = co_await async::until_cancelled(token, async::sleep_for(kTypingRefreshInterval));
    if (!waited) break;
    OutgoingMessage typing = OutgoingTyping{};
    auto sent = co_await gateway->send_message(user, std::move(typing));
    // A lost indicator is only logged, and the next one is tried after the usual pause.
    if (!sent) log::debug(kHandlerLogTarget, "failed to re-send typing indicator", {{"error", sent.error().message()}});
  }
  (void)std::move(done).send(true);
}

}  // namespace

// The session is created and fully configured before the pairing is stored, so a failure on the
// way leaves the user's earlier pairing state as it was. The confirmation goes out last, once the
// pairing is saved.
async::Task<Result<void>> GatewayHandler::create_paired_session(const PlatformUser& user) {
  TOVAN_CO_TRY(auto config_dir, config::paths::Paths::dir(config::paths::DirType::Config));
  // Each user gets a folder of their own: platform "chat" with user id "42" works in
  // gateway/chat/42 under the configuration directory.
  const fs::path folder = config_dir / "gateway" / user.platform / user.user_id;
  std::error_code ec;
  // An existing folder is no error here, so a user who pairs again gets the same one.
  fs::create_directories(folder, ec);
  if (ec) co_return fail(ec.message());
  // Without a display name the user id stands in, as in "chat/42".
  const std::string name = user.platform + "/" + user.display_name.value_or(user.user_id);
  auto sessions = execution_manager_->agent_defaults().sessions;
  auto created = co_await sessions->create_session(folder, name, session_record::SessionType::Gateway, current_mode());
  if (!created) co_return fail(created.error().message);

  const auto& config = config::Config::global();
  // Each setter consumes the builder and hands it back, so its result must be assigned to update
  // again before the next use.
  auto update = sessions->update_session(created->id);
  auto provider_name = config::providers::active_provider_name(config);
  // Provider and model are optional here: without an active provider neither is recorded, and a
  // model whose settings can't be built leaves just the provider name. Pairing still succeeds, and
  // sync_session_config looks at both again before each turn.
  if (provider_name) {
    update = std::move(update).provider_name(*provider_name);
    if (auto model = config::providers::active_model_name(config)) {
      if (auto built = config::model::new_for_provider(config, *provider_name, *model)) {
        update = std::move(update).model_config(std::move(*built));
      }
    }
  }
  // The extension list is merged into the data the new session already carries, and it is looked
  // up for the session's own working directory.
  update = std::move(update).extension_data(
      agent::with_enabled_extensions(created->extension_data, current_extensions(created->working_dir)));
  if (auto applied = co_await std::move(update).apply(); !applied) co_return fail(applied.error().message);

  if (auto set = pairings_->set_state(user, Paired{created->id, static_cast<std::int64_t>(std::time(nullptr))}); !set) {
    co_return set;
  }
  co_return co_await send_text(user, "Paired! You can now chat with tovan.");
}

// Compares the stored session with the present configuration and writes the differences. The
// result is true only when the extensions changed, which tells stream_reply to drop the live
// agent. A switch of model alone is saved but returns false, and the agent is then reconfigured in
// place.
async::Task<Result<bool>> GatewayHandler::sync_session_config(const std::string& session_id) {
  auto sessions = execution_manager_->agent_defaults().sessions;
  auto stored = co_await sessions->get_session(session_id, false);
  if (!stored) co_return fail(stored.error().message);
  const auto& config = config::Config::global();
  const auto provider = config::providers::active_provider_name(config);
  const auto model = config::providers::active_model_name(config);
  const auto extensions = current_extensions(stored->working_dir);
  const auto mode = current_mode();
  // A session with no recorded list counts as having an empty one, so it differs only if some
  // extension is enabled now.
  const auto recorded = agent::session_enabled_extensions(stored->extension_data).value_or(std::vector<extension::ExtensionConfig>{});

  const bool provider_changed = provider != stored->provider_name;
  // With a stored model, a different name or no configured model at all is a change; without one,
  // any configured model is. Only names are compared, so other model settings that differ don't
  // trigger a sync by themselves.
  const bool model_changed = stored->model_config ? !(model && *model == stored->model_config->model_name) : model.has_value();
  const bool extensions_changed = extensions != recorded;
  const bool mode_changed = mode != stored->tovan_mode;
  if (!provider_changed && !model_changed && !extensions_changed && !mode_changed) co_return false;
  log::info(kHandlerLogTarget, "syncing gateway session with current config",
            {{"session_id", stored->id},
             {"provider_changed", provider_changed},
             {"model_changed", model_changed},
             {"extensions_changed", extensions_changed},
             {"mode_changed", mode_changed}});
  auto update = sessions->update_session(stored->id);
  // Once anything differs, provider and model are written again even if they are the same, while
  // extensions and mode are written only when they changed themselves.
  if (provider) {
    update = std::move(update).provider_name(*provider);
    if (model) {
      if (auto built = config::model::new_for_provider(config, *provider, *model)) update = std::move(update).model_config(std::move(*built));
    }
  }
  if (extensions_changed) update = std::move(update).extension_data(agent::with_enabled_extensions(stored->extension_data, extensions));
  if (mode_changed) update = std::move(update).tovan_mode(mode);
  if (auto applied = co_await std::move(update).apply(); !applied) co_return fail(applied.error().message);
  co_return extensions_changed;
}

// One whole turn, from the typing indicator to the last piece of text. Setup problems that the
// user can act on are sent to the chat, and the result is then that of the send; other failures go
// back to the caller. The message is held by reference across every suspension, so the caller must
// keep it alive until the task ends.
async::Task<Result<void>> GatewayHandler::stream_reply(std::string session_id, const IncomingMessage& message) {
  const PlatformUser& user = message.user;
  {
    // Sent before any other work: if the chat can't be reached, the turn ends here with the
    // session untouched.
    OutgoingMessage typing = OutgoingTyping{};
    if (auto sent = co_await gateway_->send_message(user, std::move(typing)); !sent) co_return sent;
  }
  TOVAN_CO_TRY(auto synced, co_await sync_session_config(session_id));
  // Must happen before agent_for_session, so that the agent asked for next isn't one set up with
  // the old extensions.
  if (synced) execution_manager_->remove_session(session_id);

  auto live = co_await execution_manager_->agent_for_session(session_id);
  if (!live) {
    // An outside agent serving as the provider wants its user to sign in: the chat says so.
    if (agent::authentication_required(live.error())) {
      co_return co_await send_text(user, "⚠️ Failed to configure provider: " + live.error().message());
    }
    co_return std::unexpected(std::move(live.error()));
  }
  std::shared_ptr<agent::Agent> agent = live->agent;
  auto sessions = execution_manager_->agent_defaults().sessions;
  // Read after the sync, which may just have written a new provider, model, mode or extension
  // list; the agent is configured from this record.
  auto reloaded = co_await sessions->get_session(session_id, false);
  if (!reloaded) co_return fail(reloaded.error().message);
  agent::RegistryProviderSource providers;
  // Done on every turn, since a changed provider or model doesn't make sync_session_config ask for
  // a new agent.
  if (auto configured = co_await agent::configure_from_session(*agent, *reloaded, providers); !configured) {
    co_return co_await send_text(user, "⚠️ Failed to configure provider: " + configured.error().message());
  }
  (void)co_await agent::load_extensions_from_session(agent, *reloaded);

  // Its token goes to the agent's reply, and ask_approval gets the source itself so that it can
  // end the turn when a question can be neither asked nor denied.
  async::CancellationSource turn;
  agent::SessionConfig session_config;
  session_config.id = session_id;
  session_config.max_turns = turn_limit();
  auto user_message = conversation::Message::user().with_text(message.text);
  auto started = co_await agent->reply(std::move(user_message), std::move(session_config), turn.token());
  if (!started) co_return co_await send_text(user, "⚠️ Failed to start agent: " + started.error().message());
  reply_stream::ReplyStream stream = std::move(*started);

  // Separate from turn, so that stopping the indicator doesn't cancel the agent's work.
  async::CancellationSource typing;
  auto [typing_done, typing_ended] = async::make_oneshot<bool>();
  auto executor = co_await boost::asio::this_coro::executor;
  async::spawn(executor, typing_refresh_task(gateway_, user, typing.token(), std::move(typing_done)), "gateway typing");
  // Every way out after the spawn has to await this first. It waits until the refresh task has
  // left its loop, so no typing indicator can follow the final message.
  auto stop_typing = [&]() -> async::Task<void> {
    typing.cancel();
    (void)co_await typing_ended.receive();
  };

  // Collects text across content items and events until a tool request, an approval question or
  // the end of the stream flushes it. Text "a", text "b", a tool request, then text "c" gives the
  // chat two messages: "ab" before the tool runs on, and "c" after the stream.
  std::string pending_text;
  std::uint64_t event_count = 0;
  // Set when something went out during the stream, so that the "(No response)" notice appears only
  // after a turn that showed nothing.
  bool sent_any = false;
  // An empty item is the normal end of the stream; an item that holds an error ends the turn with
  // a message in the chat.
  while (auto item = co_await stream.next()) {
    ++event_count;
    if (!*item) {
      log::error(kHandlerLogTarget, "gateway stream: error at event #" + std::to_string(event_count),
                 {{"session_id", session_id}, {"error", item->error().message()}});
      co_await stop_typing();
      co_return co_await send_text(user, "⚠️ Agent error: " + item->error().message());
    }
    const std::string number = std::to_string(event_count);
    if (std::holds_alternative<reply_stream::McpNotification>(**item)) {
      log::debug(kHandlerLogTarget, "gateway stream: mcp notification #" + number, {{"session_id", session_id}});
    } else if (std::holds_alternative<reply_stream::HistoryReplaced>(**item)) {
      log::debug(kHandlerLogTarget, "gateway stream: history replaced #" + number, {{"session_id", session_id}});
    }
    auto* event = std::get_if<reply_stream::MessageEvent>(&**item);
    if (!event) continue;
    log::debug(kHandlerLogTarget, "gateway stream: message event #" + number,
               {{"session_id", session_id},
                {"role", std::string(conversation::role_text(event->message.role))},
                {"content_items", static_cast<std::uint64_t>(event->message.content.size())}});
    // Messages of other roles are logged above but never reach the chat.
    if (event->message.role != conversation::Role::Assistant) continue;
    for (const auto& content : event->message.content) {
      if (const auto* text = std::get_if<conversation::TextContent>(&content)) {
        pending_text += text->text;
      } else if (const auto* request = std::get_if<conversation::ToolRequest>(&content)) {
        // Flushed first, so the user reads what the assistant said before the tool call. The
        // exchange leaves pending_text empty for the text that follows. A failed send is ignored
        // here, and the turn goes on.
        if (!pending_text.empty()) {
          (void)co_await send_text(user, std::exchange(pending_text, {}));
          sent_any = true;
        }
        // A request whose call couldn't be read has no name to log. For a readable one the
        // indicator is renewed at once instead of waiting for the refresh task.
        if (request->tool_call) {
          log::debug(kHandlerLogTarget, "gateway stream: tool request", {{"session_id", session_id}, {"tool", request->tool_call->name}});
          OutgoingMessage again = OutgoingTyping{};
          (void)co_await gateway_->send_message(user, std::move(again));
        }
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&content)) {
        log::debug(kHandlerLogTarget, "gateway stream: tool response",
                   {{"session_id", session_id}, {"id", response->id}, {"success", response->tool_result.has_value()}});
      } else if (const auto* action = std::get_if<conversation::ActionRequired>(&content)) {
        const auto* confirmation = std::get_if<conversation::ToolConfirmation>(&action->data);
        // Skips just this content item; the rest of the message is still handled.
        if (!confirmation) continue;
        if (!pending_text.empty()) (void)co_await send_text(user, std::exchange(pending_text, {}));
        // Returns once the question is delivered or dealt with, not when the user answers. The
        // answer finds its way through pending_approvals_ while this loop goes on reading the
        // stream.
        co_await ask_approval(session_id, user, agent, turn, *confirmation);
        sent_any = true;
      }
    }
  }
  co_await stop_typing();
  log::debug(kHandlerLogTarget, "gateway stream: finished",
             {{"session_id", session_id},
              {"event_count", event_count},
              {"pending_text_len", static_cast<std::uint64_t>(pending_text.size())},
              {"sent_any", sent_any}});
  // The outcome of this send is the result of the turn, unlike that of the sends inside the loop.
  if (!pending_text.empty()) co_return co_await send_text(user, std::move(pending_text));
  if (!sent_any) co_return co_await send_text(user, "(No response)");
  co_return Result<void>{};
}

// Puts the request in the queue, then asks. If the question can't be delivered, nobody could
// answer it, so the request is taken back and denied; if even the denial fails, the turn is
// cancelled so that it doesn't wait for an answer.
async::Task<void> GatewayHandler::ask_approval(const std::string& session_id, const PlatformUser& user,
                                              std::shared_ptr<agent::Agent> agent, async::CancellationSource turn,
                                              const conversation::ToolConfirmation& confirmation) {
  std::string question = format_approval_prompt(confirmation.tool_name, confirmation.arguments, confirmation.prompt);
  {
    // Queued before the question goes out, so that an answer at once finds it.
    auto guard = co_await pending_approvals_->mutex.lock();
    // There is one entry per user, and further requests add their id to it. Two tool calls waiting
    // together give request_ids [a, b], in the order they were asked.
    auto it = pending_approvals_->entries.find(user);
    if (it != pending_approvals_->entries.end()) {
      it->second.request_ids.push_back(confirmation.id);
    } else {
      pending_approvals_->entries.emplace(user, PendingApproval{session_id, {confirmation.id}, agent, turn});
    }
  }
  // The lock is released by now, so a slow send doesn't keep others from the queue.
  auto asked = co_await send_text(user, std::move(question));
  if (asked) co_return;
  log::error(kHandlerLogTarget, "failed to deliver tool approval prompt; denying tool call",
             {{"session_id", session_id}, {"error", asked.error().message()}});
  {
    // Locked and looked up afresh, because the entry may have been changed or removed while the
    // send was under way.
    auto guard = co_await pending_approvals_->mutex.lock();
    auto it = pending_approvals_->entries.find(user);
    if (it != pending_approvals_->entries.end()) {
      auto& ids = it->second.request_ids;
      // Only this request goes: if b of [a, b] can't be asked, a stays and can still be answered.
      ids.erase(std::remove(ids.begin(), ids.end(), confirmation.id), ids.end());
      // An entry without ids must not stay, or the user would seem to have an open question.
      if (ids.empty()) pending_approvals_->entries.erase(it);
    }
  }
  // Denies this one call and leaves later calls of the same tool to be asked about again.
  auto denied = co_await agent->handle_confirmation(session_id, confirmation.id, conversation::Permission::DenyOnce);
  if (denied) co_return;
  log::error(kHandlerLogTarget, "failed to deny undeliverable tool approval",
             {{"session_id", session_id}, {"request_id", confirmation.id}, {"error", denied.error().message()}});
  // The turn is over, so the user's whole entry goes with it, including other ids still waiting.
  turn.cancel();
  auto guard = co_await pending_approvals_->mutex.lock();
  pending_approvals_->entries.erase(user);
}

}  // namespace tovan::gateway
