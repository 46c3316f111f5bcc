#pragma once
// The messages the request-format tests build: empty user and assistant messages, a
// shell call and its result.

#include <optional>
#include <string>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::provider_testing {

inline conversation::Message user() { return conversation::Message::user(); }
inline conversation::Message assistant() { return conversation::Message::assistant(); }

// A call of `name` with the arguments {"cmd":"ls"}.
inline conversation::MessageContent call(std::string id, std::string name = "dev__shell",
                                         std::optional<conversation::Json> metadata = {}) {
  conversation::ToolRequest r;
  r.id = std::move(id);
  conversation::CallToolRequestParams p;
  p.name = std::move(name);
  p.arguments = conversation::Json::parse(R"({"cmd":"ls"})");
  r.tool_call = std::move(p);
  r.metadata = std::move(metadata);
  return r;
}

inline conversation::MessageContent result(std::string id, std::vector<conversation::McpContent> items) {
  conversation::CallToolResult res;
  res.content = std::move(items);
  return conversation::tool_response_content(std::move(id), std::move(res));
}

}  // namespace tovan::provider_testing
