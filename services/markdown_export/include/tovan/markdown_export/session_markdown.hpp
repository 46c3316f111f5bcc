#pragma once
// A session as one Markdown document for people: a head with the session's name and the
// number of messages, then every message under "### User:" or "### Assistant:", its
// tool calls with their arguments spelled out. The ACP export and the command line's
// export both write it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::markdown_export {

[[nodiscard]] std::string session_to_markdown(std::string_view name, const std::vector<conversation::Message>& messages);
// The items of one message, every trailing line feed removed.
[[nodiscard]] std::string message_content_to_markdown(const std::vector<conversation::MessageContent>& content);
// A JSON value as a Markdown list, nested values indented by four more spaces.
[[nodiscard]] std::string json_value_to_markdown(const conversation::Json& value, std::size_t depth);

}  // namespace tovan::markdown_export
