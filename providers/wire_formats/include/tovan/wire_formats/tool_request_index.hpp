#pragma once
// Tool requests of streamed answers remember the provider's index of the call.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::wire_formats {

inline constexpr const char* kProviderIndexKey = "tovan.toolCall.providerIndex";

// A ToolRequest whose "_meta" holds only the index under kProviderIndexKey.
inline conversation::MessageContent tool_request_at_index(
    std::string id, conversation::ToolResult<conversation::CallToolRequestParams> call, std::optional<Json> metadata,
    std::int32_t index) {
  conversation::ToolRequest request;
  request.id = std::move(id);
  request.tool_call = std::move(call);
  request.metadata = std::move(metadata);
  Json meta = Json::object();
  meta[kProviderIndexKey] = index;
  request.tool_meta = std::move(meta);
  return request;
}

}  // namespace tovan::wire_formats
