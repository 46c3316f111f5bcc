#pragma once
// The ACP payloads that describe tool calls: the "tool_call" of a tool request, the
// "tool_call_update" of its response, and the default title of a call. Pure builders
// over the conversation records; the live turn and a history replay share them.

#include <optional>
#include <string>
#include <string_view>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::acp_protocol {

// "extension: tool · value": the name split at its first "__" (underscores shown as
// blanks) and the first telling argument, shortened to one line of at most 60 bytes.
[[nodiscard]] std::string tool_call_label(std::string_view tool_name, const Json* arguments);

// The "tool_call" update of a request: pending, kind "other", the arguments as raw
// input, the tool and extension names and the message meta under "_meta"."tovan". With
// label enrichment a text under the request's "tovan.toolSummary.title" is the title.
[[nodiscard]] Json build_tool_call(const conversation::ToolRequest& request, const conversation::Message& message,
                                    bool label_enrichment);

// The fields of a response's "tool_call_update" (status, content, locations, raw
// output), without "toolCallId" and "_meta". `request` is the matching request when it
// is still known; `replay` is true when a stored conversation is sent again.
[[nodiscard]] Json build_tool_call_update_fields(const conversation::ToolResponse& response,
                                                  const conversation::ToolRequest* request, bool replay);

// {"tovan": <the result's "__tovan_tool_update_meta">} for a successful result that has
// it; nothing otherwise.
[[nodiscard]] std::optional<Json> tool_update_meta(const conversation::ToolResponse& response);

// The whole "tool_call_update" of a response.
[[nodiscard]] Json build_tool_call_update(const conversation::ToolResponse& response,
                                           const conversation::ToolRequest* request, bool replay);

}  // namespace tovan::acp_protocol
