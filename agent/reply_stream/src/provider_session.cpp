#include "tovan/reply_stream/provider_session.hpp"

namespace tovan::reply_stream {

std::optional<std::string> latest_provider_session_id(std::span<const conversation::Message> messages,
                                                      std::string_view provider) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    const auto& inference = messages[i].metadata.inference;
    if (!inference) {
      continue;
    }
    // Only the newest provider counts: an older session of this provider is stale.
    if (inference->provider == provider) {
      return inference->provider_session_id;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tovan::reply_stream
