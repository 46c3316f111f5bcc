/*
 * Asks one extension for its tools page by page and turns the permitted ones into the form callers
 * see, with the owner's key in the name and in the metadata. Permission is checked against the
 * server's own name, before the rewrite changes it. A failed request is logged and ends the
 * listing, so the result is a pair holding the tools gathered up to then, perhaps none, and the
 * caller gets no error.
 */
#include "tovan/extension_manager/tool_listing.hpp"

#include <set>

#include <fmt/format.h>

#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/tool_schema_normalize/normalize_tool_schema.hpp>

namespace tovan::extension_manager {

namespace {

// Logging stays out of the coroutine below: braced lists in coroutine frames are not
// safe with g++ 12.
void warn_listing(std::string_view message, const std::string& key, const std::string& error) {
  TOVAN_LOG_WARN(kLogTarget, message, {"extension", key}, {"error", error});
}

}  // namespace

mcp::Tool rewrite_tool(mcp::Tool tool, std::string_view key, bool unprefixed) {
  if (!tool.value.is_object()) tool.value = Json::object();
  if (!unprefixed) tool.name = fmt::format("{}__{}", key, tool.name);
  // The name lives both in the typed field and in the raw JSON, and both must agree after the
  // prefix is added.
  tool.value["name"] = tool.name;

  // Other metadata from the server is kept, but an owner it wrote itself is overwritten by the
  // key.
  Json meta = Json::object();
  if (const Json* existing = tool_meta(tool)) meta = *existing;
  meta[kOwnerMetaKey] = std::string(key);
  tool.value["_meta"] = std::move(meta);

  Json schema = tool.input_schema;
  if (tool_schema_normalize::normalize_tool_schema(schema)) {
    tool.input_schema = schema;
    tool.value["inputSchema"] = std::move(schema);
  }
  return tool;
}

async::Task<std::pair<std::string, std::vector<mcp::Tool>>> list_extension_tools(ExtensionConfig config,
                                                                                 std::string key,
                                                                                 McpClientHandle client,
                                                                                 std::string session_id,
                                                                                 async::CancellationToken token) {
  std::vector<mcp::Tool> tools;
  auto page = co_await client->list_tools(session_id, std::nullopt, token);
  if (!page) {
    warn_listing("Failed to list tools", key, page.error().display());
    co_return std::make_pair(std::move(key), std::move(tools));
  }
  const bool unprefixed = is_unprefixed_extension(config);
  std::set<std::string> cursors_sent;
  while (true) {
    for (auto& tool : page->tools) {
      // The allow list holds server names: "remember", not "mem__remember". The check also has to
      // come before the tool is moved from.
      if (!is_tool_available(config, tool.name)) continue;
      tools.push_back(rewrite_tool(std::move(tool), key, unprefixed));
    }
    if (!page->next_cursor) break;
    // Cursors "a", "b", "a" stop the loop after the third page, whose tools are already in the
    // list.
    std::string cursor = std::move(*page->next_cursor);
    // A server that hands out a cursor it sent before would page forever.
    if (!cursors_sent.insert(cursor).second) {
      warn_listing("Failed to list tools (pagination)", key,
                   fmt::format("the server repeated the cursor \"{}\"", cursor));
      break;
    }
    page = co_await client->list_tools(session_id, std::move(cursor), token);
    if (!page) {
      warn_listing("Failed to list tools (pagination)", key, page.error().display());
      break;
    }
  }
  co_return std::make_pair(std::move(key), std::move(tools));
}

}  // namespace tovan::extension_manager
