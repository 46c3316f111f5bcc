/*
 * Lets a client list a session's tools, set the user's permission levels, call a tool and read an
 * extension's resource. Each public entry decodes its parameters and passes the record to a
 * function in the unnamed namespace. Listing, calling and reading go through the session's live
 * agent, while setting levels touches just the shared permission manager, where a later listing
 * finds them. A tool call has to pass a row of checks before it is dispatched, and their order
 * decides which refusal the client sees.
 */
#include "tovan/acp_methods/tool_methods.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/extension_manager/tool_metadata.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::tool_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
using permission::PermissionLevel;

// The position selects the PermissionLevel, so this order must follow the enumerators.
// "ask_before" is also written out in `permission_of`, and the two spellings must agree for a
// client to send back what it was shown.
constexpr std::array<std::string_view, 3> kLevels = {"always_allow", "ask_before", "never_allow"};

struct GetToolsRequest {
  std::string session_id;
  std::optional<std::string> extension_name;
  static json::Result<GetToolsRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct GetToolsRequest", acp_protocol::kCustomRecord);
    GetToolsRequest out;
    out.session_id = r.required<std::string>("sessionId");
    // Leaving the name out gives an empty optional, which `list_tools` hands to the agent as no
    // choice of extension.
    out.extension_name = r.defaulted<std::optional<std::string>>("extensionName", std::nullopt);
    return r.finish(std::move(out));
  }
};

struct ToolPermissionEntry {
  std::string tool_name;
  // AskBefore is just the value before decoding. The field is required, so an entry without a
  // level is an error.
  PermissionLevel permission = PermissionLevel::AskBefore;
  static json::Result<ToolPermissionEntry> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ToolPermissionEntry", acp_protocol::kCustomRecord);
    ToolPermissionEntry out;
    out.tool_name = r.required<std::string>("toolName");
    out.permission = r.required("permission", json::enum_reader<PermissionLevel>(kLevels));
    return r.finish(std::move(out));
  }
};

struct SetToolPermissionsRequest {
  std::vector<ToolPermissionEntry> tool_permissions;
  static json::Result<SetToolPermissionsRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct SetToolPermissionsRequest", acp_protocol::kCustomRecord);
    SetToolPermissionsRequest out;
    // The list must be present but may be empty. The entries are decoded along with the request,
    // so one bad entry refuses the whole request before any level is saved.
    out.tool_permissions = r.required<std::vector<ToolPermissionEntry>>("toolPermissions");
    return r.finish(std::move(out));
  }
};

struct TovanToolCallRequest {
  std::string session_id;
  std::string extension_name;
  std::string name;
  Json arguments;
  static json::Result<TovanToolCallRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct TovanToolCallRequest", acp_protocol::kCustomRecord);
    TovanToolCallRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.extension_name = r.required<std::string>("extensionName");
    out.name = r.required<std::string>("name");
    // Kept as raw Json, null when left out, so that `call_tool` can tell missing arguments from
    // arguments of the wrong kind.
    out.arguments = r.defaulted<Json>("arguments", Json());
    return r.finish(std::move(out));
  }
};

struct ReadResourceRequest {
  std::string session_id;
  std::string uri;
  std::string extension_name;
  static json::Result<ReadResourceRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ReadResourceRequest", acp_protocol::kCustomRecord);
    ReadResourceRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.uri = r.required<std::string>("uri");
    out.extension_name = r.required<std::string>("extensionName");
    return r.finish(std::move(out));
  }
};

// "<code>: <message>", then "(<data>)" when the error carries data.
std::string mcp_error_text(const mcp::ErrorObject& e) {
  // Code 7 with message "gone" gives "7: gone"; with data {"a":1} it becomes "7: gone({"a":1})",
  // with no space before the bracket.
  std::string text = fmt::format("{}: {}", e.code, e.message);
  if (e.data) text += "(" + e.data->dump() + ")";
  return text;
}

// Sorted by name: the schema's own key order is the server's, not the user's.
Json parameter_names(const Json& schema) {
  // A schema without an object under "properties" yields an empty array, so "parameters" is an
  // array in each entry of the listing.
  if (!schema.is_object()) return Json::array();
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return Json::array();
  std::vector<std::string> names;
  for (auto it = props->begin(); it != props->end(); ++it) names.push_back(it.key());
  // Plain string order, in which capitals come before small letters: "path", "depth" and "Zone"
  // come out as "Zone", "depth", "path".
  std::ranges::sort(names);
  return Json(names);
}

// The user's own level wins; otherwise the session's mode decides.
Json permission_of(const permission::PermissionManager* store, const std::string& tool, provider::TovanMode mode) {
  // The store is null when the permission manager could not be had; then the mode alone decides.
  if (store) {
    if (auto level = store->get_permission(permission::kUserCategory, tool)) {
      return Json(std::string(permission::level_name(*level)));
    }
  }
  switch (mode) {
    case provider::TovanMode::Approve: return Json("ask_before");
    case provider::TovanMode::SmartApprove:
      // In this mode a level may have been recorded under a category of its own. It is consulted
      // only after the user's category had nothing for the tool, and without a record the answer
      // is null.
      if (store) {
        if (auto level = store->get_permission(permission::kSmartApproveCategory, tool)) {
          return Json(std::string(permission::level_name(*level)));
        }
      }
      return Json();
    // These modes are spelled out instead of using a default, so a compiler can warn when a new
    // mode is not handled. Null tells the client that no level is set.
    case provider::TovanMode::Auto:
    case provider::TovanMode::Chat: return Json();
  }
  return Json();
}

async::Task<Answer> list_tools(AcpServerAgent& server, GetToolsRequest request) {
  TOVAN_CO_TRY(auto live, co_await server.get_session_agent(request.session_id));
  std::shared_ptr<agent::Agent> agent = live;
  std::string session_id = request.session_id;
  std::optional<std::string> extension = request.extension_name;
  auto tools = co_await agent->list_tools(std::move(session_id), std::move(extension));
  // Listing goes on without the permission manager, whereas `set_permissions` reports its absence
  // as an error. `store` has to stay in scope because `permissions` is a bare pointer into what it
  // owns.
  auto store = permission::PermissionManager::instance();
  const permission::PermissionManager* permissions = store ? store->get() : nullptr;
  const auto mode = agent->tovan_mode();
  // By name, so a client shows the same order whichever extension answered first.
  std::vector<const mcp::Tool*> sorted;
  // The pointers refer into `tools`, which must stay alive and unchanged until the entries are
  // built. Sorting pointers spares moving the tools themselves, and the stable sort keeps tools of
  // the same name in the order the agent listed them.
  for (const auto& tool : tools) sorted.push_back(&tool);
  std::ranges::stable_sort(sorted, [](const mcp::Tool* a, const mcp::Tool* b) { return a->name < b->name; });
  Json entries = Json::array();
  for (const auto* listed : sorted) {
    const auto& tool = *listed;
    Json entry = Json::object();
    entry["name"] = tool.name;
    // A missing description becomes an empty string, while an undecided permission stays null.
    entry["description"] = tool.description.value_or("");
    entry["parameters"] = parameter_names(tool.input_schema);
    entry["permission"] = permission_of(permissions, tool.name, mode);
    entry["inputSchema"] = tool.input_schema;
    // The output schema is taken from the tool's raw value, which need not be an object. A missing
    // or null schema leaves the key out of the entry, so a client can test for its presence.
    if (tool.value.is_object()) {
      if (auto out = tool.value.find("outputSchema"); out != tool.value.end() && !out->is_null()) {
        entry["outputSchema"] = *out;
      }
    }
    entries.push_back(std::move(entry));
  }
  co_return Json{{"tools", std::move(entries)}};
}

Answer set_permissions(const SetToolPermissionsRequest& request) {
  // An empty list succeeds without asking for the permission manager, even when that one is
  // unavailable.
  if (request.tool_permissions.empty()) return Json::object();
  auto store = permission::PermissionManager::instance();
  if (!store) return std::unexpected(acp_protocol::internal_error(Json(store.error().message)));
  // Levels are saved one by one and the first failure ends the loop: if the second of three fails,
  // the first has been saved and the third is not tried. A tool named twice is updated twice, in
  // the order given.
  for (const auto& entry : request.tool_permissions) {
    auto saved = (*store)->update_permission(permission::kUserCategory, entry.tool_name, entry.permission);
    if (!saved) return std::unexpected(acp_protocol::internal_error(Json(saved.error().message)));
  }
  return Json::object();
}

// The owner is read from the tool's metadata, and a tool without one matches no extension. Both
// names are normalized, so the client's spelling may differ from the recorded one as far as
// normalizing evens it out.
bool tool_matches_extension(const mcp::Tool& tool, const std::string& extension) {
  auto owner = extension_manager::extension_name_from_meta(tool);
  return owner && extension_manager::normalize_extension_name(*owner) ==
                      extension_manager::normalize_extension_name(extension);
}

acp_protocol::Error refused(std::string_view text) { return acp_protocol::invalid_params(Json(std::string(text))); }

// The tool must exist, be visible to apps, and get an object or nothing as arguments, in a session
// in auto mode. Only then is the stored session read and the call dispatched.
async::Task<Answer> call_tool(AcpServerAgent& server, TovanToolCallRequest request) {
  TOVAN_CO_TRY(auto live, co_await server.get_session_agent(request.session_id));
  std::shared_ptr<agent::Agent> agent = live;
  std::string listed_for = request.session_id;
  std::optional<std::string> extension = request.extension_name;
  auto tools = co_await agent->list_tools(std::move(listed_for), std::move(extension));
  // Points into `tools`, which stays in this frame while the pointer is used. Name and owner must
  // both match, since two extensions may offer tools of the same name.
  const mcp::Tool* tool = nullptr;
  for (const auto& t : tools) {
    if (t.name == request.name && tool_matches_extension(t, request.extension_name)) {
      tool = &t;
      break;
    }
  }
  if (!tool) co_return std::unexpected(refused("tool not found"));
  if (!extension_manager::is_tool_visible_to_apps(*tool)) {
    co_return std::unexpected(refused("tool is not visible to app clients"));
  }
  // Left out or null, the arguments stay an empty optional; {} is passed on as an empty object; a
  // list such as [1] or a bare string is refused.
  std::optional<Json> arguments;
  if (request.arguments.is_object()) {
    arguments = request.arguments;
  } else if (!request.arguments.is_null()) {
    co_return std::unexpected(refused("tool arguments must be an object"));
  }
  // Nobody confirms these calls, so only a session that runs everything unasked allows them.
  if (agent->tovan_mode() != provider::TovanMode::Auto) {
    co_return std::unexpected(refused("app tool calls require auto mode"));
  }
  // The session is read for its working folder, in which context the tool is to run, so the
  // conversation is not asked for.
  auto stored = co_await server.session_manager->get_session(request.session_id, false);
  if (!stored) co_return std::unexpected(acp_protocol::resource_not_found(Json("Session not found: " + request.session_id)));
  extension_manager::ToolInvocationContext context;
  context.session_id = request.session_id;
  context.working_dir = stored->working_dir;
  mcp::CallToolParams call{.name = request.name, .arguments = std::move(arguments)};
  std::optional<std::string> app_extension = request.extension_name;
  // Failure can come at two points: the dispatch itself may be refused, or the result awaited
  // afterwards may be an error. Both become internal errors. The cancellation token is a fresh one
  // that nothing here keeps, so this function has no means of cancelling the call.
  auto dispatched = co_await agent->extensions()->dispatch_tool_call(std::move(call), std::move(context),
                                                                     async::CancellationToken(),
                                                                     std::move(app_extension), true);
  if (!dispatched) co_return std::unexpected(acp_protocol::internal_error(Json(mcp_error_text(dispatched.error()))));
  auto outcome = co_await std::move(dispatched->result);
  if (!outcome) co_return std::unexpected(acp_protocol::internal_error(Json(mcp_error_text(outcome.error()))));
  Json answer = Json::object();
  answer["content"] = outcome->content;
  if (outcome->structured_content) answer["structuredContent"] = *outcome->structured_content;
  // A tool that ran and reported a failure is still a successful answer, with "isError" true. The
  // flag is sent even when the tool gave none, as false, while structured content and "_meta"
  // appear only when present.
  answer["isError"] = outcome->is_error.value_or(false);
  if (outcome->meta && outcome->meta->is_object()) answer["_meta"] = *outcome->meta;
  co_return answer;
}

async::Task<Answer> read_resource(AcpServerAgent& server, ReadResourceRequest request) {
  TOVAN_CO_TRY(auto live, co_await server.get_session_agent(request.session_id));
  std::shared_ptr<agent::Agent> agent = live;
  std::string name = request.extension_name;
  std::string uri = request.uri;
  std::string session_id = request.session_id;
  // The extension manager finds the resource by extension name and uri; its errors get the same
  // text form as those of a tool call.
  auto read = co_await agent->extensions()->extension_resource(std::move(name), std::move(uri), std::move(session_id),
                                                                async::CancellationToken());
  if (!read) co_return std::unexpected(acp_protocol::internal_error(Json(mcp_error_text(read.error()))));
  co_return Json{{"result", read->to_value()}};
}

}  // namespace

// The shared state is held by value in this frame while `list_tools` works on a reference to it,
// so the task must be awaited here and not handed on.
async::Task<Answer> tools_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<GetToolsRequest>(request.params));
  co_return co_await list_tools(*server, std::move(r));
}

// The server parameter is unnamed because levels belong to the permission manager and not to a
// session. `set_permissions` is a plain function, so nothing is awaited.
async::Task<Answer> tools_permissions_set(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<SetToolPermissionsRequest>(request.params));
  co_return set_permissions(r);
}

async::Task<Answer> tools_call(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<TovanToolCallRequest>(request.params));
  co_return co_await call_tool(*server, std::move(r));
}

// As in the other entries, a decoding error is returned before the session's agent is asked for.
async::Task<Answer> resources_read(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<ReadResourceRequest>(request.params));
  co_return co_await read_resource(*server, std::move(r));
}

}  // namespace tovan::acp_methods::tool_methods
