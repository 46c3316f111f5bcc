/*
 * Sends one completion request with the caller's model config switched to thinking effort Off,
 * awaited under the given session id.
 */
#include "tovan/session/thinking_off_completion.hpp"

#include "tovan/session_context/session_context.hpp"

namespace tovan::session {

async::Task<provider::ProviderResult<provider::CompletedMessage>> complete_without_thinking(
    provider::ProviderPtr provider, provider::ModelConfig config, std::string session_id, std::string system,
    std::vector<conversation::Message> messages, std::vector<provider::ToolDefinition> tools) {
  provider::ModelConfig off = std::move(config).with_thinking_effort(provider::ThinkingEffort::Off);
  // The provider and the changed config live in this coroutine's frame, so both outlast the
  // awaited call.
  auto call = provider->complete(off, std::move(system), std::move(messages), std::move(tools));
  co_return co_await session_context::with_session_id(std::move(session_id), std::move(call));
}

}  // namespace tovan::session
