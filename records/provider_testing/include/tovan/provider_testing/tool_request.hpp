#pragma once
// A tool call as the model asks for it, for the tests that judge or run one.

#include <optional>
#include <string>
#include <utility>

#include "tovan/conversation/message.hpp"

namespace tovan::provider_testing {

inline conversation::ToolRequest tool_request(std::string id, std::string tool,
                                              std::optional<conversation::Json> arguments) {
  conversation::CallToolRequestParams c;
  c.name = std::move(tool);
  c.arguments = std::move(arguments);
  return conversation::ToolRequest{.id = std::move(id), .tool_call = c, .metadata = {}, .tool_meta = {}};
}

}  // namespace tovan::provider_testing
