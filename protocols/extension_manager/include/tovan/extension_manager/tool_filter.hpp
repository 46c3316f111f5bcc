#pragma once
// The tools of one extension, or of all but one, out of the prefixed listing.

#include <optional>
#include <string_view>
#include <vector>

#include <tovan/mcp/records.hpp>

namespace tovan::extension_manager {

// Copies of the tools that pass, in input order. A tool's owner is the normalised
// "tovan_extension" of its "_meta", else its name's part before the first "__" as
// written; both given names are normalised before comparing.
[[nodiscard]] std::vector<mcp::Tool> filter_tools_by_extension(const std::vector<mcp::Tool>& tools,
                                                               std::optional<std::string_view> keep,
                                                               std::optional<std::string_view> leave_out);

}  // namespace tovan::extension_manager
