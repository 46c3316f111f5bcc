#pragma once
// What the orchestrator's tools share: reaching the serving agent's provider, the model
// settings for a new agent or a summary, the check that the caller may start agents,
// and the small readers and orderings of its listings and views.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/extension_manager/agent_provider.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/json/document.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::platform_extensions::orchestrator {

template <class T>
using Outcome = std::expected<T, std::string>;

// The provider the serving agent uses now: "Extension manager not available" or
// "Provider not available".
using extension_manager::current_agent_provider;

// The serving session's settings when the context names a session; else the configured
// model for `provider_name` ("Could not resolve model config: missing model" / "...: {}").
async::Task<Outcome<provider::ModelConfig>> resolve_model_config(const extension_manager::PlatformExtensionContext& ctx,
                                                                 std::string provider_name);

// Refuses a delegated caller: "Delegated tasks cannot start agent sessions", or the
// caller's failed load.
async::Task<Outcome<void>> ensure_can_start_agents(const extension_manager::PlatformExtensionContext& ctx,
                                                   std::string caller_session_id);

// The string at `key`, the empty one included; else "Missing or invalid '{key}'".
[[nodiscard]] Outcome<std::string> require_string_arg(const Json& arguments, const std::string& key);

// The messages the model saw, without the per-turn context ones.
[[nodiscard]] std::vector<conversation::Message> viewable_messages(const std::vector<conversation::Message>& messages);

// Most recently updated first; equal times keep the store's order.
void sort_newest_first(std::vector<session_record::Session>& sessions);

}  // namespace tovan::platform_extensions::orchestrator
