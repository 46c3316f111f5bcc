#pragma once
// The tools of one extension, page by page, each offered under the name a model sees:
// the extension key, "__" and the server's name (unprefixed extensions keep the server's
// name), marked with its owner under "_meta" -> "tovan_extension" and with its input
// schema normalised.

#include <string>
#include <utility>
#include <vector>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/extension_manager/mcp_client_trait.hpp>
#include <tovan/extension_manager/tool_metadata.hpp>

namespace tovan::extension_manager {

// The rewrite of one kept tool: name, ownership mark, schema. Never fails.
[[nodiscard]] mcp::Tool rewrite_tool(mcp::Tool tool, std::string_view key, bool unprefixed);

// Never fails: a failing first page contributes nothing, a failing later page (or a
// cursor the server already sent) ends the listing with the tools gathered so far; both
// are logged as warnings.
async::Task<std::pair<std::string, std::vector<mcp::Tool>>> list_extension_tools(ExtensionConfig config,
                                                                                 std::string key,
                                                                                 McpClientHandle client,
                                                                                 std::string session_id,
                                                                                 async::CancellationToken token);

}  // namespace tovan::extension_manager
