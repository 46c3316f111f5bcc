/*
 * Turns a tool call given by name and raw JSON into a call of the matching tool function. Each
 * known name parses the arguments into its own parameter record first, and a parse failure ends
 * the call there with an error result, before the tool runs. The client holds one piece of state,
 * the output store built from its temporary folder, and only the shell branch uses it.
 */
#include "tovan/developer/developer_client.hpp"

#include "tovan/base/try.hpp"
#include "tovan/developer/edit.hpp"
#include "tovan/developer/image.hpp"
#include "tovan/developer/tool_args.hpp"
#include "tovan/developer/tool_catalogue.hpp"
#include "tovan/developer/tree.hpp"

namespace tovan::developer {

// The function-local static is built once, on the first call, and the returned reference stays
// good until the process ends.
const std::string& developer_instructions() {
  static const std::string text =
      "Use the developer extension to build software and operate a terminal.\n"
      "\n"
      "Make sure to use the tools *efficiently* - reading all the content you need in as few\n"
      "iterations as possible and then making the requested edits or running commands. You are\n"
      "responsible for managing your context window, and to minimize unnecessary turns which\n"
      "cost the user money.\n"
      "\n"
      "For editing software, prefer the flow of using tree to understand the codebase structure\n"
      "and file sizes. When you need to search, prefer findstr or Select-String (via shell).\n"
      "Then use type or Get-Content to gather the context you need, always reading before\n"
      "editing. Use write and edit to efficiently make changes. Test and verify as appropriate.\n";
  return text;
}

// The folder comes first: if it cannot be made, its error is returned and no client is
// constructed.
os::Result<std::shared_ptr<DeveloperClient>> DeveloperClient::create() {
  TOVAN_TRY(auto folder, os::TempFolder::create(os::temp_folder(), ".tmp"));
  return std::make_shared<DeveloperClient>(std::move(folder));
}

DeveloperClient::DeveloperClient(os::TempFolder folder)
    : BuiltinExtension("developer", "Developer", developer_instructions()), store_(std::move(folder)) {}

// The cursor is ignored because the whole list fits in one page.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> DeveloperClient::list_tools(std::string,
                                                                                         std::optional<std::string>,
                                                                                         async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools = tool_definitions();
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> DeveloperClient::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken cancel_token) {
  // Copied before the first suspension: the context belongs to the caller.
  const std::optional<std::filesystem::path> working_dir = ctx.working_dir;
  if (name == "shell") {
    auto params = parse_args(arguments, &ShellParams::from_json);
    // The prefix is added here because shell_error_result takes the message as it is, while
    // error_text_result in the other branches adds "Error: " itself.
    if (!params) co_return shell_error_result("Error: " + params.error());
    ShellCall call;
    // An empty id becomes no id, so the shell code has only one form of absence to handle.
    if (!ctx.session_id.empty()) call.session_id = ctx.session_id;
    call.working_dir = working_dir;
    call.cancel = std::move(cancel_token);
    if (ctx.notifications) call.notifications = *ctx.notifications;
    // The store is passed by reference, so this client must stay alive until the command's task
    // has finished.
    co_return co_await run_shell_command(std::move(*params), std::move(call), store_);
  }
  if (name == "write") {
    auto params = parse_args(arguments, &FileWriteParams::from_json);
    if (!params) co_return error_text_result(params.error());
    co_return write_file(*params, working_dir);
  }
  if (name == "edit") {
    auto params = parse_args(arguments, &FileEditParams::from_json);
    if (!params) co_return error_text_result(params.error());
    co_return edit_file(*params, working_dir);
  }
  if (name == "tree") {
    auto params = parse_args(arguments, &TreeParams::from_json);
    if (!params) co_return error_text_result(params.error());
    co_return build_tree(*params, working_dir);
  }
  if (name == "read_image") {
    auto params = parse_args(arguments, &ImageReadParams::from_json);
    if (!params) co_return error_text_result(params.error());
    co_return co_await read_image(std::move(*params), working_dir);
  }
  // An unknown name is answered as a tool result with is_error set, not as a service error.
  co_return error_text_result("Unknown tool: " + name);
}

}  // namespace tovan::developer
