/*
 * Turns lookups in the session store and the configuration into either a value or a plain error
 * string, for tools that start, list and show agent sessions. The two coroutines go through the
 * context's session manager and reduce a typed error to its message, so their callers deal with
 * one error type. The remaining functions work only on their arguments and need no store.
 */
#include "orchestrator_support.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tovan/agent/session_model_config.hpp>
#include <tovan/agent/session_run_guard.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::platform_extensions::orchestrator {

async::Task<Outcome<provider::ModelConfig>> resolve_model_config(const extension_manager::PlatformExtensionContext& ctx,
                                                                 std::string provider_name) {
  // A session in the context settles the matter: a failed read of its stored settings is returned
  // as the error and does not fall through to the configured model, and provider_name goes unused.
  if (ctx.session) {
    auto stored = co_await agent::session_model_config(ctx.session_manager.get(), ctx.session->id);
    if (!stored) co_return std::unexpected(stored.error().message());
    co_return std::move(*stored);
  }
  const config::Config& settings = config::Config::global();
  auto model = config::providers::active_model_name(settings);
  if (!model) co_return std::unexpected(std::string("Could not resolve model config: missing model"));
  auto built = config::model::new_for_provider(settings, provider_name, std::move(*model));
  if (!built) co_return std::unexpected(fmt::format("Could not resolve model config: {}", built.error().message()));
  co_return std::move(*built);
}

async::Task<Outcome<void>> ensure_can_start_agents(const extension_manager::PlatformExtensionContext& ctx,
                                                   std::string caller_session_id) {
  auto caller = co_await agent::orchestrator::load_caller_session(ctx.session_manager, std::move(caller_session_id));
  if (!caller) co_return std::unexpected(caller.error().message());
  // The type comes from the stored record, not from anything the call claims. Refusing SubAgent
  // here keeps a delegated task from starting further agents.
  if (caller->session_type == session_record::SessionType::SubAgent) {
    co_return std::unexpected(std::string("Delegated tasks cannot start agent sessions"));
  }
  co_return Outcome<void>{};
}

Outcome<std::string> require_string_arg(const Json& arguments, const std::string& key) {
  // Arguments that are no object, an absent key and a value of another type share one message:
  // {"id": 5} read with key "id" gives "Missing or invalid 'id'".
  if (arguments.is_object()) {
    auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(fmt::format("Missing or invalid '{}'", key));
}

std::vector<conversation::Message> viewable_messages(const std::vector<conversation::Message>& messages) {
  auto visible = conversation::Conversation(messages).agent_visible_messages();
  // The turn_context flag is tested separately from agent visibility. Erasing works on the local
  // result, so the caller's list keeps its messages.
  std::erase_if(visible, [](const conversation::Message& m) { return m.metadata.turn_context; });
  return visible;
}

void sort_newest_first(std::vector<session_record::Session>& sessions) {
  // A stable sort is what preserves the order of ties, and the comparison has to stay a strict
  // one: times 5, 9, 5 come out as 9 and then the two 5s as they arrived.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const session_record::Session& a, const session_record::Session& b) { return a.updated_at > b.updated_at; });
}

}  // namespace tovan::platform_extensions::orchestrator
