/*
 * Checks how reserved keys leave and enter the metadata of a tool result. Results are built from
 * JSON text and compared as written JSON, so the order of keys counts as much as their values.
 * Stripping removes the same key under which attaching later stores the app record.
 */
#include "tovan/extension_manager/tool_call.hpp"

#include <gtest/gtest.h>

namespace tovan::extension_manager {
namespace {

mcp::CallToolResult with_meta(std::string_view meta) {
  mcp::CallToolResult r;
  r.meta = json::parse(meta).value();
  return r;
}

std::string meta_text(const mcp::CallToolResult& r) { return r.meta ? json::write(*r.meta) : "absent"; }

TEST(StripReservedResultMeta, RemovesTheHandOverKeysBySwapRemoval) {
  // The last key moves into the gap: taking the second of a, reserved, b, c leaves a, c, b. An
  // object that ends up empty goes too, and so does the whole metadata, while a "tovan" that is no
  // object stays untouched.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a":1,"__tovan_tool_update_meta":{},"b":2,"c":3})", R"({"a":1,"c":3,"b":2})"},
      {R"({"__tovan_tool_update_meta":{"mcpApp":{}}})", "absent"},
      {R"({"tovan":{"mcpApp":{},"x":1}})", R"({"tovan":{"x":1}})"},
      {R"({"tovan":{"mcpApp":{}}})", "absent"},
      {R"({"tovan":{},"k":1})", R"({"k":1})"},
      {R"({"tovan":"text"})", R"({"tovan":"text"})"},
      {R"({"tovan":[1]})", R"({"tovan":[1]})"},
  };
  for (const auto& [in, out] : cases) {
    auto r = with_meta(in);
    strip_reserved_result_meta(r);
    EXPECT_EQ(meta_text(r), out) << in;
  }
  mcp::CallToolResult none;
  strip_reserved_result_meta(none);
  EXPECT_FALSE(none.meta);
}

TEST(AttachMcpAppMeta, AppendsTheRecordAsTheLastKey) {
  McpAppMeta meta;
  meta.tool_name = "show";
  meta.extension_name = "apps";
  meta.resource_uri = "ui://show";
  meta.read_error = "Transport closed";
  auto r = with_meta(R"({"z":1,"a":2})");
  attach_mcp_app_meta(r, meta);
  EXPECT_EQ(meta_text(r), R"({"z":1,"a":2,"__tovan_tool_update_meta":{"mcpApp":{"toolName":"show",)"
                          R"("toolNameIsActual":true,"extensionName":"apps","resourceUri":"ui://show",)"
                          R"("readError":"Transport closed"}}})");
  // A result without metadata gets some, and the unset read error leaves no key behind.
  mcp::CallToolResult bare;
  meta.read_error.reset();
  meta.tool_meta = json::parse(R"({"ui":{}})").value();
  meta.resource_result = json::parse(R"({"contents":[]})").value();
  attach_mcp_app_meta(bare, meta);
  EXPECT_EQ(meta_text(bare), R"({"__tovan_tool_update_meta":{"mcpApp":{"toolName":"show","toolNameIsActual":true,)"
                             R"("extensionName":"apps","resourceUri":"ui://show","toolMeta":{"ui":{}},)"
                             R"("resourceResult":{"contents":[]}}}})");
}

}  // namespace
}  // namespace tovan::extension_manager
