/*
 * Do-nothing bodies of AgentSession: resuming, changing mode and setting the model succeed without
 * effect, while setting the effort gives a successful result that holds false and answering a
 * permission request gives false.
 */
#include "tovan/provider/agent_session.hpp"

namespace tovan::provider {

Task<ProviderResult<>> AgentSession::resume_session(std::string) { co_return ProviderResult<>{}; }

Task<ProviderResult<>> AgentSession::update_mode(TovanMode) { co_return ProviderResult<>{}; }

Task<ProviderResult<bool>> AgentSession::set_thinking_effort(std::string) { co_return false; }

Task<ProviderResult<>> AgentSession::set_model(ModelConfig) { co_return ProviderResult<>{}; }

Task<bool> AgentSession::answer_permission_request(std::string, conversation::PermissionConfirmation) {
  co_return false;
}

}  // namespace tovan::provider
