/*
 * Checks which tools remain when a list is narrowed to one extension, rid of one, or both. An
 * owner comes from the tool's metadata or else from its name, and the surviving names must keep
 * their input order.
 */
#include "tovan/extension_manager/tool_filter.hpp"

#include <gtest/gtest.h>

#include "fake_tool_source.hpp"

namespace tovan::extension_manager {
namespace {

using testing::make_tool;
using testing::named_tool;

std::vector<std::string> names(const std::vector<mcp::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) {
    out.push_back(t.name);
  }
  return out;
}

TEST(ToolFilter, OwnersFromMetadataOrNamePrefix) {
  const std::vector<mcp::Tool> tools{
      named_tool("developer__shell"),
      make_tool(R"({"name":"run","inputSchema":{},"_meta":{"tovan_extension":"My.Ext"}})"),
      named_tool("Memory__remember"),
      named_tool("search"),
      named_tool("developer__edit"),
      // Metadata wins over the prefix.
      make_tool(R"({"name":"developer__x","inputSchema":{},"_meta":{"tovan_extension":"other"}})"),
  };
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string_view> keep;
    std::optional<std::string_view> leave_out;
    V expected;
  };
  // "My.Ext" in metadata is found as "my_ext", so that side is normalised. A tool without prefix,
  // "search", answers to its own name. Both filters apply together: keeping and leaving out
  // "developer" yields nothing, while "other" survives leaving out "developer" because its
  // metadata overrules the prefix.
  const Case cases[] = {
      {std::nullopt, std::nullopt,
       V{"developer__shell", "run", "Memory__remember", "search", "developer__edit", "developer__x"}},
      {"Developer", std::nullopt, V{"developer__shell", "developer__edit"}},
      {"my_ext", std::nullopt, V{"run"}},
      // Requested names are normalised, a bare prefix is not: "Memory" matches nothing.
      {"Memory", std::nullopt, V{}},
      {"search", std::nullopt, V{"search"}},
      {std::nullopt, "developer", V{"run", "Memory__remember", "search", "developer__x"}},
      {"developer", "developer", V{}},
      {"other", "developer", V{"developer__x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(filter_tools_by_extension(tools, c.keep, c.leave_out)), c.expected)
        << c.keep.value_or("-") << " / " << c.leave_out.value_or("-");
  }
  EXPECT_EQ(tools.size(), 6u);
}

}  // namespace
}  // namespace tovan::extension_manager
