/*
 * Presents the orchestrator's tools to an agent as an MCP client: it describes them with JSON
 * schemas and routes each call by name to the functions that do the work. The factory builds a
 * client only for a context with a session manager, and the client keeps that context and lends it
 * to each tool it runs. Listing asks whether the session may start agents and leaves out
 * start_agent if not. The names in the definitions and those compared in call_tool must stay the
 * same. A tool's failure comes back as a result marked as an error, not as a failed service call.
 */
#include "tovan/platform_extensions/orchestrator_extension.hpp"

#include <fmt/format.h>

#include "orchestrator_tools.hpp"
#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

namespace {

constexpr std::string_view kInstructions =
    "Manage agent sessions: list, view, start, send messages, and interrupt agents.";
constexpr std::string_view kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// An optional text is typed ["string", "null"], so a model may send null for it; the optional_text
// helpers read that null as absent.
Json text_property(std::string_view description, bool required) {
  Json p = Json::object();
  p["type"] = required ? Json("string") : Json::array({"string", "null"});
  p["description"] = description;
  return p;
}

// For text fields the required flag is given twice, here and to text_property. The two must agree,
// or the schema would demand a field and yet accept null for it, or the reverse.
struct Field {
  std::string name;
  Json property;
  bool required;
};

Json object_schema(std::string_view title, std::vector<Field> fields) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  for (auto& f : fields) {
    schema["properties"][f.name] = std::move(f.property);
    if (f.required) {
      // The "required" list is created on the first required field, so a schema with optional
      // fields only, like that of list_sessions, has no such key at all.
      if (!schema.contains("required")) schema["required"] = Json::array();
      schema["required"].push_back(f.name);
    }
  }
  schema["title"] = title;
  schema["$schema"] = kSchemaDraft;
  return schema;
}

mcp::Tool tool(std::string name, std::string_view description, Json schema) {
  return mcp::Tool::described(std::move(name), std::string(description), std::move(schema));
}

}  // namespace

namespace orchestrator {

// may_start decides only whether start_agent is listed. The tool repeats the permission check when
// it runs, so a call by name is still refused to a session that was never offered it.
std::vector<mcp::Tool> tool_definitions(bool may_start) {
  std::vector<mcp::Tool> tools;
  // Built by hand because text_property covers strings only. The default of 10 in the description
  // has to match the fallback in list_sessions.
  Json last_n = Json::object();
  last_n["type"] = Json::array({"integer", "null"});
  last_n["format"] = "uint";
  last_n["minimum"] = 0;
  last_n["description"] = "Maximum number of sessions to return (most recent first). Defaults to 10.";
  tools.push_back(tool(
      "list_sessions",
      "List agent sessions with their status (loaded, busy, idle). Returns the most recent 10 by default. Optionally "
      "filter by session type.",
      object_schema("ListSessionsParams",
                    {{"session_type",
                      text_property("Filter by session type: \"user\", \"sub_agent\", \"scheduled\", \"hidden\", "
                                    "\"terminal\", \"gateway\".\nIf omitted, returns all session types.",
                                    false),
                      false},
                     {"last_n", std::move(last_n), false}})));
  tools.push_back(tool(
      "view_session",
      "View a session's details and conversation. Mode 'first_last' (default) returns the first and last message. "
      "Mode 'summarize' calls the LLM to produce a conversation summary.",
      object_schema("ViewSessionParams",
                    {{"session_id", text_property("The session ID to inspect", true), true},
                     {"mode",
                      text_property("How to view the conversation: \"first_last\" returns the first and last "
                                    "message,\n\"summarize\" calls the LLM to produce a summary. If omitted, returns "
                                    "first and last.",
                                    false),
                      false}})));
  if (may_start) {
    tools.push_back(tool(
        "start_agent",
        "Start a new agent session with its own working directory. Inherits the current provider and model. Returns "
        "a session_id for future interaction.",
        object_schema("StartAgentParams",
                      {{"working_dir", text_property("Working directory for the new agent session", true), true},
                       {"name", text_property("Human-readable name for the session", false), false}})));
  }
  tools.push_back(tool(
      "send_message",
      "Send a message to an existing agent session and get the response. Returns an error if the agent is currently "
      "busy.",
      object_schema("SendMessageParams",
                    {{"session_id", text_property("The session ID of the agent to send a message to", true), true},
                     {"message", text_property("The message text to send", true), true}})));
  tools.push_back(tool("interrupt_agent", "Interrupt a busy agent by cancelling its current operation.",
                       object_schema("InterruptAgentParams",
                                     {{"session_id", text_property("The session ID of the agent to interrupt", true),
                                       true}})));
  return tools;
}

}  // namespace orchestrator

OrchestratorClient::OrchestratorClient(extension_manager::PlatformExtensionContext context)
    : BuiltinExtension("orchestrator", "Orchestrator", std::string(kInstructions)), context_(std::move(context)) {}

// Permission is asked anew for each listing, and a refusal only shortens the list; its message is
// not reported. The cursor is ignored, as all tools fit in one page.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> OrchestratorClient::list_tools(
    std::string session_id, std::optional<std::string>, async::CancellationToken) {
  auto allowed = co_await orchestrator::ensure_can_start_agents(context_, std::move(session_id));
  mcp::ListToolsResult page;
  page.tools = orchestrator::tool_definitions(allowed.has_value());
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> OrchestratorClient::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken cancel_token) {
  // Starting from the unknown-tool error lets a name that matches no branch fall through to the
  // common error exit below.
  orchestrator::Outcome<std::string> outcome = std::unexpected(fmt::format("Unknown tool: {}", name));
  // Copied because ctx is const; at most one branch runs, so each may move from the copy.
  std::string caller = ctx.session_id;
  if (name == "list_sessions") {
    auto listing = orchestrator::list_sessions(context_, std::move(arguments));
    outcome = co_await std::move(listing);
  } else if (name == "view_session") {
    auto viewing = orchestrator::view_session(context_, std::move(caller), std::move(arguments));
    outcome = co_await std::move(viewing);
  } else if (name == "start_agent") {
    auto starting = orchestrator::start_agent(context_, std::move(caller), std::move(arguments));
    outcome = co_await std::move(starting);
  } else if (name == "send_message") {
    // Only this tool receives the token: it waits on another agent's turn, and the token is what
    // lets the caller stop that wait.
    auto sending = orchestrator::send_message(context_, std::move(caller), std::move(arguments), cancel_token);
    outcome = co_await std::move(sending);
  } else if (name == "interrupt_agent") {
    auto interrupting = orchestrator::interrupt_agent(context_, std::move(arguments));
    outcome = co_await std::move(interrupting);
  }
  // The error text goes into the result's content with the error flag set, so the calling model
  // can read why the tool failed.
  if (!outcome) co_return text_result("Error: " + outcome.error(), true);
  co_return text_result(std::move(*outcome), false);
}

extension_manager::PlatformClientFactory orchestrator_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    // The tools dereference session_manager without testing it, so a context that lacks one must
    // yield no client.
    if (!ctx.session_manager) return std::nullopt;
    return std::make_shared<OrchestratorClient>(std::move(ctx));
  };
}

}  // namespace tovan::platform_extensions
