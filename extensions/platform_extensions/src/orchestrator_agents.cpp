// The orchestrator's tools that act on other agents: starting one in a folder, running
// one turn of a session's agent and answering with what it wrote, and cancelling a turn
// in progress.

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/agent/session_run_guard.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/config/config.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session_context/session_context.hpp>

#include "orchestrator_tools.hpp"

#include "tovan/base/try.hpp"

namespace tovan::platform_extensions::orchestrator {

namespace {

namespace fs = std::filesystem;

// The serving session's recorded extensions, else the configured ones.
std::vector<extension::ExtensionConfig> provider_extensions(const Context& ctx) {
  // The configured list is used in two cases: the context has no session, or the session's
  // extension data yields no recorded list. A recorded list that is present but empty still wins,
  // since the test is whether a list came back, not how long it is.
  if (ctx.session) {
    if (auto recorded = agent::session_enabled_extensions(ctx.session->extension_data)) return std::move(*recorded);
  }
  return agent::configured_enabled_extensions(config::Config::global());
}

// A missing key and a value that is not a string, such as the null the schema permits, both read
// as absent. An empty string counts as given, so start_agent would use it as the name instead of
// its default.
std::optional<std::string> optional_text(const Json& arguments, const char* key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The agent's provider when it has none: the serving agent's kind, freshly made. A missing
// serving provider or a failed creation leaves the agent as it is.
async::Task<Outcome<void>> repair_provider(const Context& ctx, agent::Agent& target, const std::string& session_id) {
  // An agent that already has a provider keeps it, so send_message changes neither provider nor
  // model on a target that is ready to run.
  if (target.provider()) co_return Outcome<void>{};
  auto current = co_await current_agent_provider(ctx);
  if (!current) co_return Outcome<void>{};
  const std::string name((*current)->get_name());
  auto extensions = provider_extensions(ctx);
  // Unlike the two cases that leave the agent as it is, an error here or from update_provider is
  // returned, and it ends send_message before the turn is registered.
  TOVAN_CO_TRY(auto settings, co_await resolve_model_config(ctx, name));
  auto fresh = co_await provider_registry::init::create(name, std::move(extensions));
  if (!fresh) co_return Outcome<void>{};
  auto updating = target.update_provider(std::move(*fresh), std::move(settings), session_id);
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(fmt::format("Failed to set provider: {}", updated.error().message()));
  co_return Outcome<void>{};
}

}  // namespace

// Checks permission before it looks at the arguments, then resolves the folder, creates the
// session, obtains its agent and gives that agent a provider. No turn runs here: the session id in
// the answer is what the caller passes to send_message.
async::Task<Outcome<std::string>> start_agent(const Context& ctx, std::string caller_session_id, Arguments arguments) {
  TOVAN_CO_TRY_VOID(co_await ensure_can_start_agents(ctx, std::move(caller_session_id)));
  if (!arguments) co_return std::unexpected(std::string("Missing arguments"));
  TOVAN_CO_TRY(auto working_dir, require_string_arg(*arguments, "working_dir"));
  const std::string name = optional_text(*arguments, "name").value_or("Orchestrated Agent");

  fs::path folder(working_dir);
  // A relative folder is taken from the serving session's working directory, or from the process's
  // current one when there is no session. With a session in /work/app, "api" becomes
  // /work/app/api.
  if (!folder.is_absolute()) folder = fs::path(ctx.session ? ctx.session->working_dir : std::string(".")) / folder;
  std::error_code ec;
  // canonical resolves links and dots and needs the path to exist, so a missing folder fails here,
  // through the error code and not an exception. An existing plain file passes this step and is
  // refused by the directory test that follows.
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) co_return std::unexpected(fmt::format("Invalid working directory '{}': {}", working_dir, ec.message()));
  if (!fs::is_directory(canonical, ec)) co_return std::unexpected(fmt::format("'{}' is not a directory", working_dir));

  // The session is of type User, not SubAgent, so as a caller it is not held to the sibling rule
  // in send_message, and as a target it is out of reach for delegated sessions.
  auto creating =
      ctx.session_manager->create_session(canonical, name, session_record::SessionType::User, provider::TovanMode::Auto);
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(fmt::format("Failed to create session: {}", created.error().message));
  const std::string session_id = created->id;

  TOVAN_CO_TRY(auto manager, agent_manager());
  auto served = co_await (manager)->agent_for_session(session_id);
  if (!served) co_return std::unexpected(fmt::format("Failed to create agent: {}", served.error().message()));
  // Here a missing serving provider, or a failed creation below, is an error for the caller,
  // whereas repair_provider passes over both.
  TOVAN_CO_TRY(auto current, co_await current_agent_provider(ctx));
  auto extensions = provider_extensions(ctx);
  const std::string provider_name((current)->get_name());
  TOVAN_CO_TRY(auto settings, co_await resolve_model_config(ctx, provider_name));
  auto fresh = co_await provider_registry::init::create(provider_name, std::move(extensions));
  if (!fresh) {
    co_return std::unexpected(fmt::format("Failed to create provider for new agent: {}", fresh.error().message()));
  }
  auto updating = served->agent->update_provider(std::move(*fresh), std::move(settings), session_id);
  auto updated = co_await std::move(updating);
  if (!updated) co_return std::unexpected(fmt::format("Failed to set provider on new agent: {}", updated.error().message()));
  co_return fmt::format(
      "Started agent session '{}' with ID: {}\n\nUse send_message with this session_id to interact with it.", name,
      session_id);
}

// Two cancellation signals meet here. call_cancel belongs to the caller's tool call; turn belongs
// to the target's run and is registered with the manager under the target's id, the same id
// interrupt_agent cancels by. The answer comes back only when the target's stream has ended,
// failed or been cancelled.
async::Task<Outcome<std::string>> send_message(const Context& ctx, std::string caller_session_id, Arguments arguments,
                                               async::CancellationToken call_cancel) {
  if (!arguments) co_return std::unexpected(std::string("Missing arguments"));
  TOVAN_CO_TRY(auto target_id, require_string_arg(*arguments, "session_id"));
  TOVAN_CO_TRY(auto text, require_string_arg(*arguments, "message"));
  const std::string target = target_id;

  auto caller = co_await agent::orchestrator::load_caller_session(ctx.session_manager, caller_session_id);
  if (!caller) co_return std::unexpected(caller.error().message());
  // A turn that waited here for another turn of its own session would be waiting on itself.
  if (target == caller_session_id) {
    co_return std::unexpected(std::string("Cannot send a message to the orchestrator's own session"));
  }
  if (caller->session_type == session_record::SessionType::SubAgent) {
    // This test has to come before the sibling comparison: two empty optionals compare equal, so a
    // caller without a parent would otherwise match every delegated session that has none either.
    if (!caller->parent_session_id) {
      co_return std::unexpected(std::string("Delegated tasks without a parent session cannot send messages"));
    }
    auto other = co_await ctx.session_manager->get_session(target, false);
    if (!other) co_return std::unexpected(fmt::format("Failed to get target session: {}", other.error().message));
    // Both conditions must hold for a sibling. A caller whose parent is A reaches a SubAgent
    // session whose parent is also A; one with parent B, or a User session, is refused.
    if (other->session_type != session_record::SessionType::SubAgent || other->parent_session_id != caller->parent_session_id) {
      co_return std::unexpected(std::string("Delegated tasks can only send messages to sibling delegated sessions"));
    }
  }

  TOVAN_CO_TRY(auto manager, agent_manager());
  auto served = co_await (manager)->agent_for_session(target);
  if (!served) {
    co_return std::unexpected(fmt::format("Failed to get agent for session '{}': {}", target, served.error().message()));
  }
  // Holding a shared pointer keeps the agent alive for the whole turn, across every suspension
  // below.
  std::shared_ptr<agent::Agent> agent = served->agent;
  TOVAN_CO_TRY_VOID(co_await repair_provider(ctx, *agent, target));

  async::CancellationSource turn;
  // Registration admits one turn at a time for a session. It comes after the provider repair, so a
  // failed repair leaves no operation behind, and before the reply, so no second turn can start
  // alongside this one.
  if (!(manager)->register_operation(target, turn)) {
    co_return std::unexpected(
        fmt::format("Session '{}' is currently busy. Use interrupt_agent first, or wait.", target));
  }
  // Made only once registration has succeeded, because on refusal the active operation belongs to
  // another turn. It covers the exits before the disarm below, such as a reply that fails to
  // start.
  agent::SessionRunGuard guard(target, manager);

  agent::SessionConfig settings;
  settings.id = target;
  auto replying = agent->reply(conversation::Message::user().with_text(text), std::move(settings), turn.token(),
                               agent::state_machine_enabled());
  // This coroutine works for the caller's session, so the reply is wrapped to start under the
  // target's id instead.
  auto scoped = session_context::with_session_id(target, std::move(replying));
  auto stream = co_await std::move(scoped);
  if (!stream) co_return std::unexpected(fmt::format("Failed to start reply: {}", stream.error().message()));

  std::vector<std::string> texts;
  bool cancelled = false;
  while (true) {
    auto pull = stream->next();
    // The result has three layers: an empty outer value means the caller cancelled, an empty item
    // means the stream ended, and an item holding an error means the stream failed.
    auto pulled = co_await async::until_cancelled(call_cancel, std::move(pull));
    if (!pulled) {
      // The two signals are not linked, so the caller's cancellation has to be passed on to the
      // target's turn by hand.
      turn.cancel();
      cancelled = true;
      break;
    }
    auto item = std::move(*pulled);
    if (!item) break;
    if (!*item) {
      // The error is added as text, not returned, so what the agent wrote before it still reaches
      // the caller: two messages and then an error give three blocks.
      texts.push_back(fmt::format("Error during agent processing: {}", item->error().message()));
      break;
    }
    if (const auto* m = std::get_if<reply_stream::MessageEvent>(&**item)) {
      std::string said = m->message.as_concat_text();
      // Messages without text are left out, which avoids blank blocks in the joined answer.
      if (!said.empty()) texts.push_back(std::move(said));
      // A refused model call ends the turn with an answer that holds the refusal as an error
      // item: the caller hears it, as it hears an error of the stream itself.
      for (const auto& part : m->message.content) {
        if (const auto* failed = std::get_if<conversation::ErrorContent>(&part)) {
          texts.push_back(fmt::format("Error during agent processing: {}", failed->message));
        }
      }
    }
  }
  *stream = {};
  // The stream is emptied before the session is marked free, so its state is gone when another
  // turn may register. The guard is disarmed because the operation is completed explicitly next.
  guard.disarm();
  (manager)->complete_operation(target);

  // Text gathered before the cancellation is dropped; the caller gets only this error.
  if (cancelled) co_return std::unexpected(std::string("Cancelled by parent session"));
  if (texts.empty()) co_return std::string("Agent completed without producing text output.");
  co_return fmt::format("## Response from session {}\n\n{}", target, fmt::join(texts, "\n\n"));
}

// Asks the manager to cancel whatever operation is registered under the id and returns without
// waiting for that turn to wind down. It does not trigger the call_cancel of a send_message that
// is reading the same turn.
async::Task<Outcome<std::string>> interrupt_agent(const Context&, Arguments arguments) {
  if (!arguments) co_return std::unexpected(std::string("Missing arguments"));
  TOVAN_CO_TRY(auto session_id, require_string_arg(*arguments, "session_id"));
  TOVAN_CO_TRY(auto manager, agent_manager());
  auto cancelled = (manager)->cancel_operation(session_id);
  if (!cancelled) {
    co_return std::unexpected(
        fmt::format("Failed to interrupt session '{}': {}", session_id, cancelled.error().message()));
  }
  co_return fmt::format("Interrupted agent session '{}'.", session_id);
}

}  // namespace tovan::platform_extensions::orchestrator
