#pragma once
// The messages one provider request carries, made from the session's conversation.

#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>

namespace tovan::agent {

// What the model may see, repaired, with runs of one kind merged (metadata aside) so no
// two user or assistant messages stand in a row; for a tool-shim model the tool traffic
// is written as text. The repairs made are added to `fixes` when given.
[[nodiscard]] std::vector<conversation::Message> request_messages(const std::vector<conversation::Message>& messages,
                                                                  bool toolshim,
                                                                  std::vector<std::string>* fixes = nullptr);

// Tool requests and responses as the text a model without native tool calls reads; a
// message holding neither passes unchanged.
[[nodiscard]] std::vector<conversation::Message> convert_tool_messages_to_text(
    std::vector<conversation::Message> messages);

}  // namespace tovan::agent
