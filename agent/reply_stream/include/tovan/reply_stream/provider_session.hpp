#pragma once
// The provider session a conversation last used, for a provider that keeps its own.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tovan/conversation/message.hpp>

namespace tovan::reply_stream {

// The provider session id on the newest message with inference metadata, when that
// message came from `provider`.
std::optional<std::string> latest_provider_session_id(std::span<const conversation::Message> messages,
                                                      std::string_view provider);

}  // namespace tovan::reply_stream
