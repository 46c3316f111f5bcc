/*
 * Sits between the agent and an inner developer tool client, and carries out file and shell tools
 * through the connected ACP client when that client has the matching ability. call_tool picks the
 * route: a read, write, edit or shell call becomes fs or terminal requests on the connection, and
 * everything else goes to the inner client unchanged. Along the way each route tells the client
 * what the tool call is doing through tool_call_update notifications, which are best effort and
 * never fail the tool. Requests carry the session id given at construction. A terminal must be
 * created, waited on, read and then released, in that order.
 */
#include "tovan/acp/acp_developer_client.hpp"

#include <system_error>

#include <tovan/acp/log_target.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/developer/edit.hpp>
#include <tovan/developer/file_read.hpp>
#include <tovan/developer/shell.hpp>
#include <tovan/developer/tool_args.hpp>
#include <tovan/developer/tool_catalogue.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::fs {

namespace {

// Sent as a notification, so no answer is awaited; the fs and terminal names below go out as
// requests whose answers decide how the tool goes on.
constexpr std::string_view kSessionUpdate = "session/update";
constexpr std::string_view kReadTextFile = "fs/read_text_file";
constexpr std::string_view kWriteTextFile = "fs/write_text_file";
constexpr std::string_view kTerminalCreate = "terminal/create";
constexpr std::string_view kTerminalWait = "terminal/wait_for_exit";
constexpr std::string_view kTerminalKill = "terminal/kill";
constexpr std::string_view kTerminalOutput = "terminal/output";
constexpr std::string_view kTerminalRelease = "terminal/release";

// Past this a time limit is no practical limit, and the clock's arithmetic stays safe.
constexpr std::uint64_t kLongestTimeLimit = 100ULL * 365 * 24 * 3600;

mcp::CallToolResult text_item_result(std::string text) { return developer::text_result(std::move(text), false); }

Json location(const std::filesystem::path& path, std::optional<std::uint32_t> line = std::nullopt) {
  Json out{{"path", path.string()}};
  if (line) out["line"] = *line;
  return out;
}

// Without an old text the "oldText" member is absent rather than empty, which keeps "no previous
// text given" apart from "the file was empty". Both texts are sent whole, not as hunks.
Json diff(const std::filesystem::path& path, const std::optional<std::string>& old_text, const std::string& new_text) {
  Json out{{"type", "diff"}, {"path", path.string()}};
  if (old_text) out["oldText"] = *old_text;
  out["newText"] = new_text;
  return out;
}

// Wraps a value as a one-element array, because "locations", "content" and "env" are lists in the
// protocol even when there is a single entry.
Json one(Json item) {
  Json out = Json::array();
  out.push_back(std::move(item));
  return out;
}

std::string plural_lines(std::size_t n) { return std::to_string(n) + " lines"; }

}  // namespace

// What one route needs of a call. Both members are references into the coroutine frame of
// call_tool, so a Call must not outlive it; the routes meet this because call_tool awaits each of
// them before it returns.
struct AcpDeveloperClient::Call {
  const mcp_client::ToolCallContext& ctx;
  const std::optional<Json>& arguments;
  // An empty id counts as none, so update_tool_call has a single case to skip.
  [[nodiscard]] std::optional<std::string> tool_call_id() const {
    if (ctx.tool_call_request_id && !ctx.tool_call_request_id->empty()) return ctx.tool_call_request_id;
    return std::nullopt;
  }
};

mcp::CallToolResult error_result(std::string text) { return developer::text_result(std::move(text), true); }

// Reads, for example, "Failed to write notes.txt: <error>". Callers pass the path as the model
// wrote it, not the resolved one, so the message matches the model's own arguments.
mcp::CallToolResult failure_result(std::string_view verb, std::string_view path, std::string_view error) {
  return error_result("Failed to " + std::string(verb) + " " + std::string(path) + ": " + std::string(error));
}

// Adds the flag beside whatever metadata the result already has; metadata that is absent or not an
// object is replaced first, since a member can't be set on it.
mcp::CallToolResult mark_acp_aware(mcp::CallToolResult result) {
  if (!result.meta || !result.meta->is_object()) result.meta = Json::object();
  (*result.meta)["_tovan/acp-aware"] = true;
  return result;
}

AcpDeveloperClient::AcpDeveloperClient(std::shared_ptr<mcp_client::McpClientTrait> inner, std::string session_id,
                                       acp_protocol::ConnectionHandle connection, ClientAbilities abilities)
    : inner_(std::move(inner)),
      session_id_(std::move(session_id)),
      connection_(std::move(connection)),
      abilities_(abilities) {}

// The params shared by the wait, kill, output and release requests, which all name the terminal by
// its id within the session.
Json AcpDeveloperClient::terminal_params(const std::string& terminal_id) const {
  Json extra = Json::object();
  extra["terminalId"] = terminal_id;
  return params(std::move(extra));
}

// The extra members are merged after "sessionId", so a member of that same name in the extra
// object would replace the session's own. The object is taken by value because its members are
// moved out.
Json AcpDeveloperClient::params(Json extra) const {
  Json out{{"sessionId", session_id_}};
  for (auto& [k, v] : extra.items()) out[k] = std::move(v);
  return out;
}

// Puts the read tool ahead of the inner client's tools when the client can read files. This is the
// same ability call_tool tests before routing "read", so the two conditions have to change
// together. A failed listing is passed on as it is.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> AcpDeveloperClient::list_tools(
    std::string session_id, std::optional<std::string> cursor, async::CancellationToken cancel_token) {
  auto listed = co_await inner_->list_tools(std::move(session_id), std::move(cursor), std::move(cancel_token));
  if (!listed || !abilities_.read_text_file) co_return listed;
  listed->tools.insert(listed->tools.begin(), developer::read_tool_definition());
  co_return listed;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> AcpDeveloperClient::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken cancel_token) {
  // The context belongs to the caller; the routes keep their own copy.
  const mcp_client::ToolCallContext context = ctx;
  const Call call{context, arguments};
  // Each route requires both the name and the ability; with the ability missing, the call falls
  // through to the inner client at the end. The results marked here include error results, such as
  // arguments that did not parse.
  if (name == "read" && abilities_.read_text_file) co_return mark_acp_aware(co_await read(call));
  if (name == "write" && abilities_.write_text_file) co_return mark_acp_aware(co_await write(call));
  // An edit is a read followed by a write on the client's side, so it needs both abilities. With
  // one alone the whole edit goes to the inner client instead of being split between the two.
  if (name == "edit" && abilities_.read_text_file && abilities_.write_text_file) {
    co_return mark_acp_aware(co_await edit(call));
  }
  if (name == "shell" && abilities_.terminal) {
    // Unlike the file routes, shell can fail with a service error, which has no result to mark and
    // is returned as it is.
    auto ran = co_await shell(call);
    if (!ran) co_return ran;
    co_return mark_acp_aware(std::move(*ran));
  }
  co_return co_await inner_->call_tool(context, std::move(name), std::move(arguments), std::move(cancel_token));
}

// Sends the given fields as an update of the tool call. Without an id there is no call to update
// and nothing is sent. A failed send is logged and swallowed, so a display problem doesn't undo or
// stop the tool's work.
async::Task<void> AcpDeveloperClient::update_tool_call(const std::optional<std::string>& tool_call_id, Json fields) {
  if (!tool_call_id) co_return;
  Json update{{"sessionUpdate", "tool_call_update"}, {"toolCallId", *tool_call_id}};
  for (auto& [k, v] : fields.items()) update[k] = std::move(v);
  Json notification = Json::object();
  notification["sessionId"] = session_id_;
  notification["update"] = std::move(update);
  auto sent = co_await connection_.notify(std::string(kSessionUpdate), std::move(notification));
  if (!sent) log::error(kFsLogTarget, "error updating tool call with client: " + sent.error().display());
}

// Asks the client for the text; line and limit are sent when given, and edit omits both because it
// needs the whole file. Connection errors and answers without a string "content" both come back as
// plain text for failure_result.
async::Task<std::expected<std::string, std::string>> AcpDeveloperClient::read_text_file(
    const std::string& path, std::optional<std::uint32_t> line, std::optional<std::uint32_t> limit) {
  Json extra{{"path", path}};
  if (line) extra["line"] = *line;
  if (limit) extra["limit"] = *limit;
  Json sent = params(std::move(extra));
  auto answer = co_await connection_.request(std::string(kReadTextFile), std::move(sent));
  if (!answer) co_return std::unexpected(answer.error().display());
  if (!answer->is_object() || !answer->contains("content") || !(*answer)["content"].is_string()) {
    co_return std::unexpected(std::string("the client's answer has no text content"));
  }
  co_return (*answer)["content"].get<std::string>();
}

// Any answer that is not an error counts as written; its content is not looked at.
async::Task<std::expected<void, std::string>> AcpDeveloperClient::write_text_file(const std::string& path,
                                                                                 const std::string& content) {
  Json extra = Json::object();
  extra["path"] = path;
  extra["content"] = content;
  Json sent = params(std::move(extra));
  auto answer = co_await connection_.request(std::string(kWriteTextFile), std::move(sent));
  if (!answer) co_return std::unexpected(answer.error().display());
  co_return std::expected<void, std::string>{};
}

async::Task<mcp::CallToolResult> AcpDeveloperClient::read(const Call& call) {
  auto args = developer::parse_args(call.arguments, &developer::FileReadParams::from_json);
  if (!args) co_return error_result("Error: " + args.error());
  const auto path = developer::resolve_path(args->path, call.ctx.working_dir);
  {
    // Sent before the request, so the client can show which file and line the call concerns while
    // the read is still pending.
    Json fields = Json{{"kind", "read"}, {"locations", one(location(path, args->line))}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  auto text = co_await read_text_file(path.string(), args->line, args->limit);
  if (!text) co_return failure_result("read", args->path, text.error());
  co_return text_item_result(std::move(*text));
}

async::Task<mcp::CallToolResult> AcpDeveloperClient::write(const Call& call) {
  auto args = developer::parse_args(call.arguments, &developer::FileWriteParams::from_json);
  if (!args) co_return error_result("Error: " + args.error());
  const auto path = developer::resolve_path(args->path, call.ctx.working_dir);
  {
    Json fields = Json{{"kind", "edit"}, {"locations", one(location(path))}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  std::error_code ec;
  // Has to be asked before the write, after which the file would exist either way. It looks at the
  // file system of this process, and an error while looking counts as not existing. The answer
  // affects just the wording, "Wrote" or "Created".
  const bool existed = std::filesystem::exists(path, ec) && !ec;
  auto written = co_await write_text_file(path.string(), args->content);
  if (!written) co_return failure_result("write", args->path, written.error());
  {
    // Sent after the write succeeded, so the client is not shown a change that failed. The earlier
    // text was never read here, hence no old text in the diff.
    Json fields = Json{{"content", one(diff(path, std::nullopt, args->content))}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  co_return text_item_result(std::string(existed ? "Wrote " : "Created ") + args->path + " (" +
                             plural_lines(developer::line_count(args->content)) + ")");
}

// Reads the whole file through the client, replaces the text in memory and writes the whole result
// back. The diff is sent last, once the write has succeeded.
async::Task<mcp::CallToolResult> AcpDeveloperClient::edit(const Call& call) {
  auto args = developer::parse_args(call.arguments, &developer::FileEditParams::from_json);
  if (!args) co_return error_result("Error: " + args.error());
  const auto path = developer::resolve_path(args->path, call.ctx.working_dir);
  {
    Json fields = Json{{"kind", "edit"}, {"locations", one(location(path))}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  auto old_text = co_await read_text_file(path.string(), std::nullopt, std::nullopt);
  if (!old_text) co_return failure_result("read", args->path, old_text.error());
  auto applied = developer::apply_edit(*old_text, args->before, args->after);
  // A refused edit returns here before anything is written, with the explanation as an error
  // result for the model.
  if (auto* refused = std::get_if<developer::EditRefused>(&applied)) co_return error_result(refused->explanation);
  const std::string new_text = std::get<developer::EditApplied>(std::move(applied)).content;
  auto written = co_await write_text_file(path.string(), new_text);
  if (!written) co_return failure_result("write", args->path, written.error());
  {
    Json fields = Json{{"content", one(diff(path, *old_text, new_text))}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  // The counts are of the replaced and the replacing text, not of the file: counts of 2 and 5 read
  // "(2 lines -> 5 lines)".
  co_return text_item_result("Edited " + args->path + " (" + plural_lines(developer::line_count(args->before)) +
                             " -> " + plural_lines(developer::line_count(args->after)) + ")");
}

// Runs the command in a terminal of the client. Unparsable arguments give an error result the
// model can read, while a failure to create the terminal or to get its output is a service error.
async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> AcpDeveloperClient::shell(const Call& call) {
  auto args = developer::parse_args(call.arguments, &developer::ShellParams::from_json);
  if (!args) co_return error_result("Error: " + args.error());
  {
    Json fields = Json{{"kind", "execute"}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  // The environment carries the session id of the tool call's context, whereas params adds the one
  // this client was built with. The folder is set when the context has one.
  Json create{{"command", args->command},
               {"env", one(Json{{"name", "AGENT_SESSION_ID"}, {"value", call.ctx.session_id}})},
               {"outputByteLimit", kTerminalOutputByteLimit}};
  if (call.ctx.working_dir) create["cwd"] = call.ctx.working_dir->string();
  Json create_params = params(std::move(create));
  auto created = co_await connection_.request(std::string(kTerminalCreate), std::move(create_params));
  // Null for a failed request, an answer that is no object, or an id that is not a string; the
  // branch below then tells the connection's error from an unusable answer.
  const Json* id = created && created->is_object() && created->contains("terminalId") &&
                            (*created)["terminalId"].is_string()
                        ? &(*created)["terminalId"]
                        : nullptr;
  if (!id) {
    const std::string why = created ? std::string("the client's answer has no terminal id") : created.error().display();
    co_return std::unexpected(mcp::ServiceError::mcp(
        mcp::ErrorObject{mcp::error_code::internal_error, "failed to create terminal: " + why, std::nullopt}));
  }
  const std::string terminal_id = id->get<std::string>();
  {
    // Lets the client attach the live terminal to the tool call before the wait starts, so output
    // can be followed while the command runs.
    Json fields = Json{{"content", one(Json{{"type", "terminal"}, {"terminalId", terminal_id}})}};
    co_await update_tool_call(call.tool_call_id(), std::move(fields));
  }
  // The result is kept and examined after the release below, so that the terminal is released when
  // waiting or reading failed too. Returning early here would leave it held by the client.
  auto output = co_await wait_for_terminal_output(terminal_id, args->timeout_secs);
  Json release_params = terminal_params(terminal_id);
  auto released = co_await connection_.request(std::string(kTerminalRelease), std::move(release_params));
  if (!released) log::error(kFsLogTarget, "failed to release terminal: " + released.error().display());
  if (!output) co_return std::unexpected(mcp::ServiceError::mcp(std::move(output.error())));

  std::int64_t exit_code = 0;
  if (auto status = output->find("exitStatus"); status != output->end() && status->is_object()) {
    if (auto code = status->find("exitCode"); code != status->end() && code->is_number_integer()) {
      exit_code = code->get<std::int64_t>();
    }
  }
  std::string text;
  if (auto it = output->find("output"); it != output->end() && it->is_string()) text = it->get<std::string>();
  mcp::CallToolResult result;
  result.content = Json::array();
  result.content.push_back(Json{{"type", "text"}, {"text", "exit code: " + std::to_string(exit_code)}});
  result.content.push_back(Json{{"type", "text"}, {"text", std::move(text)}});
  result.is_error = exit_code != 0;
  co_return result;
}

// Waits for the command to exit, kills it if the limit passes, then fetches the output. Releasing
// the terminal is left to the caller on every path, since it is still needed for the output
// request.
async::Task<std::expected<Json, mcp::ErrorObject>> AcpDeveloperClient::wait_for_terminal_output(
    const std::string& terminal_id, std::optional<std::uint64_t> timeout_secs) {
  const Json ids = terminal_params(terminal_id);
  const auto failed = [](std::string prefix, const acp_protocol::Error& e) {
    return mcp::ErrorObject{mcp::error_code::internal_error, std::move(prefix) + e.display(), std::nullopt};
  };
  bool timed_out = false;
  auto wait = connection_.request(std::string(kTerminalWait), ids);
  // No limit, 0 and anything from 3,153,600,000 seconds (100 years of 365 days) up all mean
  // waiting without a limit.
  if (timeout_secs && *timeout_secs > 0 && *timeout_secs < kLongestTimeLimit) {
    // Two layers of outcome: an empty outer value means the time ran out, an inner error means the
    // request itself failed. 30 seconds passing sets timed_out, while a connection error ends the
    // call here.
    auto waited = co_await async::with_timeout(std::move(wait), std::chrono::seconds(*timeout_secs));
    if (waited && !*waited) co_return std::unexpected(failed("failed to wait for terminal exit: ", waited->error()));
    timed_out = !waited;
  } else {
    auto waited = co_await std::move(wait);
    if (!waited) co_return std::unexpected(failed("failed to wait for terminal exit: ", waited.error()));
  }
  if (timed_out) {
    // Killing ends the command but keeps the terminal, so what it printed so far can still be read
    // below. A failed kill is logged and the output is fetched all the same.
    auto killed = co_await connection_.request(std::string(kTerminalKill), ids);
    if (!killed) log::error(kFsLogTarget, "failed to kill terminal: " + killed.error().display());
  }
  auto output = co_await connection_.request(std::string(kTerminalOutput), ids);
  if (!output) co_return std::unexpected(failed("failed to get terminal output: ", output.error()));
  // The caller looks members up by name in this value, which requires an object.
  if (!output->is_object()) {
    co_return std::unexpected(mcp::ErrorObject{mcp::error_code::internal_error,
                                               "failed to get terminal output: the answer is no object", std::nullopt});
  }
  if (timed_out) {
    // The notice is appended to the partial output: "abc" with a limit of 30 becomes "abc", a
    // blank line and "Command timed out after 30 seconds". Missing output counts as empty text.
    // The limit is certain to be present, as timed_out is set in the branch that checked it.
    std::string text = output->contains("output") && (*output)["output"].is_string()
                           ? (*output)["output"].get<std::string>()
                           : std::string();
    (*output)["output"] = text + "\n\nCommand timed out after " + std::to_string(*timeout_secs) + " seconds";
  }
  co_return std::move(*output);
}

}  // namespace tovan::acp::fs
