#pragma once
// What the model is told about tools: tools meant only for apps stay hidden from it, and
// a setting picks how code mode makes the extension tools known.

#include <tovan/mcp/records.hpp>

namespace tovan::model_facing {

// Visible unless "_meta" -> "ui" -> "visibility" is present and is not an array holding "model".
[[nodiscard]] bool is_visible_to_model(const mcp::Tool& tool);


enum class ToolDisclosure { catalog, filesystem, sidecar };

// CODE_MODE_TOOL_DISCLOSURE, read on every call: "catalog", "filesystem" or "fs",
// "sidecar"; anything else, or nothing, is catalog.
[[nodiscard]] ToolDisclosure tool_disclosure();

}  // namespace tovan::model_facing
