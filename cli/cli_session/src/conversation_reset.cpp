// "/clear", "/new" and "/compact": the conversation as a whole emptied, replaced by a
// fresh session, or condensed by the agent.
#include <ostream>

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/cli_session/log_target.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/message_rendering.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_prompts.hpp>
#include <tovan/session/session_manager.hpp>

#include "interactive_commands.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

namespace {

// The provider, or none after printing the refusal for one that keeps the conversation
// itself.
async::Task<Result<std::optional<provider::ProviderPtr>>> provider_allowing(CliSession& session,
                                                                            std::string_view command) {
  TOVAN_CO_TRY(auto provider, session.agent->provider());
  // An empty optional means the refusal is already on the screen, so the callers return success
  // and the command just ends. A failure to get the provider at all goes up as an error instead.
  if (!provider::skips_stream_retry(*provider)) co_return std::optional(std::move(provider));
  const std::string name(provider->get_name());
  if (command == "new") {
    output::render_error(fmt::format(
        "Starting a new session is not supported for provider '{}' because it manages its own conversation context.",
        name));
  } else {
    output::render_error(fmt::format(
        "/{} is not available for provider '{}' because it manages its own conversation context", command, name));
  }
  co_return std::optional<provider::ProviderPtr>();
}

// The text is only drawn as an assistant message. It isn't pushed to the session's conversation,
// so these notices don't become part of what is sent to the model later.
void render_assistant(CliSession& session, std::string text) {
  output::render_message(conversation::Message::assistant().with_text(std::move(text)), session.settings.debug);
}

}  // namespace

// The stored messages are emptied first, then the stored token counts, and the copy in memory
// last. A storage failure is printed and the command still returns success, so it doesn't end the
// interactive session.
async::Task<Result<void>> clear_conversation(CliSession& session) {
  TOVAN_CO_TRY(auto provider, co_await provider_allowing(session, "clear"));
  if (!provider) co_return Result<void>{};
  const auto& sessions = *session.agent->sessions();
  if (auto cleared = co_await sessions.replace_conversation(session.session_id, {});
      !cleared) {
    output::render_error("Failed to clear session: " + session::to_error(cleared.error()).message());
    co_return Result<void>{};
  }
  // Starting from the stored usage keeps its other fields, such as the cache counts, as they were
  // when it is written back; only the three counts below become zero. If the record can't be read,
  // a default usage is written.
  conversation::Usage usage;
  if (auto record = co_await sessions.get_session(session.session_id, false)) usage = record->usage;
  usage.total_tokens = 0;
  usage.input_tokens = 0;
  usage.output_tokens = 0;
  if (auto reset = co_await sessions.update_session(session.session_id).usage(usage).apply(); !reset) {
    output::render_error("Failed to reset token counts: " + session::to_error(reset.error()).message());
    co_return Result<void>{};
  }
  session.conversation = conversation::Conversation();
  log::info(kLogTarget, "Chat context cleared by user.", {});
  render_assistant(session, "Chat context cleared.\n");
  co_return Result<void>{};
}

// The new session is made and filled in storage before the running one is touched, so a failure up
// to that point leaves the old session in use. After that point there is no way back: later
// failures are printed and the switch goes on.
async::Task<Result<void>> start_new_session(CliSession& session) {
  TOVAN_CO_TRY(auto provider, co_await provider_allowing(session, "new"));
  if (!provider) co_return Result<void>{};
  agent::Agent& agent = *session.agent;
  const auto& sessions = *agent.sessions();

  // Gathers the four steps that can fail into one result, so one place below reports them. The
  // closure is a temporary that the coroutine reads its captures from; awaiting it in the same
  // expression keeps it alive until the coroutine ends.
  auto made = co_await [&]() -> async::Task<Result<std::string>> {
    auto old = co_await sessions.get_session(session.session_id, false);
    if (!old) co_return std::unexpected(session::to_error(old.error()));
    auto created = co_await sessions.create_session(old->working_dir, "CLI Session", old->session_type,
                                                    agent.tovan_mode());
    if (!created) co_return std::unexpected(session::to_error(created.error()));
    auto update = sessions.update_session(created->id);
    // Only fields that the old session has are set on the new one. Messages and token counts are
    // not among them, so they don't carry over.
    if (old->recipe) update = std::move(update).recipe(old->recipe);
    if (old->user_recipe_values) update = std::move(update).user_recipe_values(old->user_recipe_values);
    if (old->provider_name) update = std::move(update).provider_name(old->provider_name);
    if (old->model_config) update = std::move(update).model_config(*old->model_config);
    if (old->project_id) update = std::move(update).project_id(old->project_id);
    if (auto applied = co_await std::move(update).apply(); !applied) {
      co_return std::unexpected(session::to_error(applied.error()));
    }
    // Saved under the new id while the extensions are still in place; they are removed further
    // down.
    TOVAN_CO_TRY_VOID(co_await agent::persist_extension_state(agent, created->id));
    co_return created->id;
  }();
  if (!made) {
    output::render_error("Failed to start a new session: " + made.error().message());
    co_return Result<void>{};
  }
  // Taken before the removal below, after which the manager could no longer name what has to be
  // started again.
  auto configs = co_await agent.extensions()->get_extension_configs();
  // The hook and the clean-up both need the old id, so they come before session_id is replaced.
  co_await agent.emit_hook(agent::HookEvent::SessionEnd, session.session_id);
  agent.forget_session_run(session.session_id);
  session.session_id = *made;
  session.conversation = conversation::Conversation();
  // Both goals are held by the agent, which lives on, and would otherwise follow the user into the
  // new session.
  co_await agent.set_goal(std::nullopt);
  co_await agent.set_grind_goal(std::nullopt);
  constexpr auto again = agent::Agent::ModeWrite::WhenChanged;
  // The mode passed in is the agent's own current one; what differs is the session id it is
  // applied under.
  if (auto mode = co_await agent.update_tovan_mode(agent.tovan_mode(), session.session_id, again); !mode) {
    output::render_error("Failed to apply the current mode: " + mode.error().message());
  }
  if (!configs.empty()) output::display_mode("Restarting extensions for the new session...");
  // Extensions are started for a given session id, so each is removed here and added again below
  // with the new one. A failed removal is shown and the loop goes on.
  for (const auto& name : co_await agent.extensions()->list_extensions()) {
    if (!co_await agent.extensions()->remove_extension(extension::normalize_extension_name(name))) {
      output::render_extension_failed(name, "Failed to remove extension");
    }
  }
  std::vector<std::string> failed;
  for (auto& config : configs) {
    // Copied before the config is moved into add_extension, because both failure reports need the
    // name afterwards.
    const std::string name = config.name();
    if (auto added = co_await agent::add_extension(agent, std::move(config), session.session_id); !added) {
      output::render_extension_failed(name, added.error().message());
      failed.push_back(name);
    }
  }
  if (auto cache = co_await session.update_completion_cache(); !cache) {
    output::render_error("Failed to refresh completions: " + cache.error().message());
  }
  std::string text = fmt::format("Started a new session \xC2\xB7 {}\n", session.session_id);
  if (!failed.empty()) text += fmt::format("Continuing without these extensions: {}\n", fmt::join(failed, ", "));
  render_assistant(session, std::move(text));
  co_return Result<void>{};
}

// Compaction runs as an ordinary turn: "/compact" is pushed as a user message and the reply does
// the work. The question comes before the push, so a refusal leaves the conversation as it was.
async::Task<Result<void>> compact_conversation(CliSession& session) {
  TOVAN_CO_TRY(auto provider, co_await provider_allowing(session, "compact"));
  if (!provider) co_return Result<void>{};
  auto answer = session.services.prompts->confirm(
      "Are you sure you want to compact this conversation? This will condense the message history.", true);
  // An interrupt at the question counts as a no and reaches the notice below with a success
  // result. Other prompt errors end the command with their message.
  if (!answer && !answer.error().interrupted) co_return fail(answer.error().message);
  if (!answer || !*answer) {
    std::ostream& out = *output::console().out;
    out << output::out_style("Compaction cancelled.", output::Style::Yellow) << '\n';
    out.flush();
    co_return Result<void>{};
  }
  session.conversation.push(conversation::Message::user().with_text("/compact"));
  co_return co_await reply_with_indicator(session);
}

}  // namespace tovan::cli_session
