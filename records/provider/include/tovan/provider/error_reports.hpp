#pragma once
// Provider errors where they meet the conversation: the assistant message that reports
// one, and execution errors made from JSON failures or plain messages.

#include <string>

#include "tovan/conversation/message.hpp"
#include "tovan/json/error.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::provider {

// The user-only assistant message reporting `error`, worded by its kind.
conversation::Message message_from_provider_error(const ProviderError& error);

// ExecutionError "serialize error: <text>" (with " at line L column C" when known).
ProviderError execution_error_from(const json::Error& error);
// ExecutionError with the message unchanged.
ProviderError execution_error_from(std::string message);

}  // namespace tovan::provider
