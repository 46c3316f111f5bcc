#pragma once
// One immutable copy of a tool list for every extension manager whose listing gave the
// same tools. Under many sessions with the same extensions, each session's own copy of
// every tool and schema was a third of a busy server's heap. A list is shared only with
// a listing equal to it in every tool's name, description, schema and wire object (kinds
// of numbers and order of keys too), so what a session sends and shows is what its own
// listing gave. A list is forgotten with its last holder.

#include <vector>

#include <tovan/extension_manager/extension_manager.hpp>

namespace tovan::extension_manager {

// The live list equal to `tools`, or `tools` made the shared list. Any thread.
[[nodiscard]] ToolList share_tool_list(std::vector<mcp::Tool> tools);

// How many lists are shared now.
[[nodiscard]] std::size_t shared_tool_list_count();

}  // namespace tovan::extension_manager
