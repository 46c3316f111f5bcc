/*
 * Lets an agent manage scheduled recipe runs through a single tool whose "action" argument picks
 * the operation. call_tool checks the tool name and passes the arguments to handle, which
 * validates them, awaits the scheduler or the session manager, and returns either one content item
 * or a ToolError. call_tool then turns both outcomes into an ordinary tool result. Creating a job
 * takes the longest path: the recipe file is read within a size limit, validated, and its text
 * handed on with the new job. The factory builds a client from the extension context.
 */
#include "tovan/schedule_tool/schedule_tool.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/json/json.hpp>
#include <tovan/os/random.hpp>
#include <tovan/recipe/local_recipes.hpp>
#include <tovan/recipe/recipe_content.hpp>
#include <tovan/scheduler/scheduler.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_record.hpp>

#include "tovan/base/try.hpp"

namespace tovan::schedule_tool {

namespace {

// One MiB. The error texts spell the number out, so they have to change along with it.
constexpr std::uintmax_t kRecipeLimit = 1048576;

// Travels from the helpers up to call_tool, which joins the code and the message into one text.
struct ToolError {
  int code;
  std::string message;
};

using Answer = std::expected<Json, ToolError>;  // one content item

// -32602 is the JSON-RPC code for invalid parameters and -32603, below, the one for an internal
// error. Both appear in the text the model reads, so moving a failure from one to the other
// changes visible output.
ToolError invalid_params(std::string message) { return {-32602, std::move(message)}; }
ToolError internal(std::string message) { return {-32603, std::move(message)}; }

Json text_item(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

// A value of another type is treated like an absent key, so {"job_id": 5} is reported as missing.
// An empty string is a value and passes.
std::optional<std::string> string_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Falls back to 50 rather than refusing: 7 gives 7 and 0 gives 0, while -3, 2.5 and "7" all give
// 50.
std::size_t limit_arg(const Json& args) {
  auto it = args.find("limit");
  if (it == args.end()) return 50;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative number can also be held as signed, for instance when the JSON was built in code
  // from an int, so the unsigned check alone would miss it.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return 50;
}

// Decides the parser for a recipe. "Plan.JSON" counts, since case is ignored; "a.json.yaml" does
// not, since the last dot decides; ".json" does not either, because a leading dot marks a hidden
// file and not an extension.
bool json_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return base::ascii_lower(name.substr(dot + 1)) == "json";
}

// Returns the text together with the resolved path, so that the caller works on the file that was
// read and not on the spelling it was given. Failures are sorted into a few fixed messages that
// leave out the system's error text.
std::expected<std::pair<std::string, std::filesystem::path>, ToolError> read_recipe_file(const std::string& path) {
  std::error_code ec;
  // Resolves links and relative parts, which makes the path stored in the job independent of the
  // working directory. It also fails for a path that does not exist, and the error code form
  // reports that without throwing.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(internal("Cannot read recipe file"));
  auto file = recipe::open_recipe_file(canonical);
  // The opener's invalid_argument gets the regular-file message; its other errors stay general.
  if (!file && file.error().code == std::errc::invalid_argument) {
    return std::unexpected(internal("Recipe path must reference a regular file"));
  }
  if (!file) return std::unexpected(internal("Cannot read recipe file"));
  struct stat st {};
  // Asking the open descriptor and not the path means that type and size belong to the very file
  // read below, even if the path is replaced meanwhile.
  if (::fstat(file->get(), &st) != 0) return std::unexpected(internal("Cannot read recipe file"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(internal("Recipe path must reference a regular file"));
  // A file of exactly 1048576 bytes is still accepted.
  if (static_cast<std::uintmax_t>(st.st_size) > kRecipeLimit) {
    return std::unexpected(internal("Recipe file exceeds the 1048576 byte limit"));
  }
  // One byte past the limit shows a file that grew since it was measured.
  std::string text(kRecipeLimit + 1, '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the end of the file or a
  // full buffer.
  while (have < text.size()) {
    const ssize_t got = ::read(file->get(), text.data() + have, text.size() - have);
    // A signal that arrives before any data is not a failure; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(internal("Cannot read recipe file"));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  // The buffer can hold 1048577 bytes at most, so reaching that size is enough to know the file is
  // too long without reading the rest.
  if (text.size() > kRecipeLimit) return std::unexpected(internal("Recipe file exceeds the 1048576 byte limit"));
  if (!base::is_valid_utf8(text)) return std::unexpected(internal("Recipe file must be valid UTF-8"));
  return std::make_pair(std::move(text), std::move(canonical));
}

std::string utc_text(SystemTime time) { return format_rfc3339(time, FractionDigits::shortest, UtcOffset::numeric); }

// Handles one call. The parameters are references in a coroutine, so the scheduler, the session
// manager and the arguments must outlive the returned task; call_tool ensures this for the
// arguments by holding them in its own frame while it awaits. The branches for list, create and
// session_content come first because they need no job id.
async::Task<Answer> handle(scheduler::SchedulerTrait& scheduler, session::SessionManager& sessions,
                           const Json& args) {
  if (!args.is_object()) co_return std::unexpected(invalid_params("Missing 'action' parameter"));
  auto action = string_arg(args, "action");
  if (!action) co_return std::unexpected(invalid_params("Missing 'action' parameter"));

  if (*action == "list") {
    auto jobs = co_await scheduler.list_scheduled_jobs();
    co_return text_item("Scheduled Jobs:\n" + scheduler::encode_jobs(jobs));
  }
  if (*action == "create") {
    // Both required texts are checked before the file is touched, so a call that lacks them has no
    // effect on disk or scheduler.
    auto recipe_path = string_arg(args, "recipe_path");
    if (!recipe_path) co_return std::unexpected(invalid_params("Missing 'recipe_path' parameter"));
    auto cron = string_arg(args, "cron_expression");
    if (!cron) co_return std::unexpected(invalid_params("Missing 'cron_expression' parameter"));
    const std::string mode = string_arg(args, "execution_mode").value_or("background");
    TOVAN_CO_TRY(auto read, read_recipe_file(*recipe_path));
    // These names refer into read, so moving text further down empties the string held there.
    auto& [text, canonical] = read;
    std::optional<std::string> dir;
    // Paths can hold arbitrary bytes, while the job's fields are text, so invalid sequences are
    // replaced first. The canonical path itself is passed on unchanged.
    if (canonical.has_parent_path()) dir = base::to_valid_utf8(canonical.parent_path().string());
    // Anything without a json extension is taken as YAML. Validation comes before the job is
    // built, so a recipe that fails it never reaches the scheduler.
    auto checked = recipe::validate_recipe_content(text, dir, json_name(canonical) ? recipe::RecipeFormat::json
                                                                                   : recipe::RecipeFormat::yaml);
    if (!checked) co_return std::unexpected(internal(checked.error().text()));
    scheduler::ScheduledJob job;
    // The random part gives each call its own id, so the same recipe can be scheduled several
    // times.
    job.id = "agent_created_" + os::uuid_v4();
    job.source = base::to_valid_utf8(canonical.string());
    job.cron = *cron;
    job.recipe_base_dir = dir;
    // Hands over the text that was validated, so a later edit of the file cannot slip in between
    // check and creation. The move must stay after validation, the last other use of the text.
    auto added = co_await scheduler.add_scheduled_job_with_recipe(job, std::move(text), canonical);
    if (!added) co_return std::unexpected(internal("Failed to create job: " + added.error().text()));
    co_return text_item(fmt::format("Successfully created scheduled job '{}' for recipe '{}' with cron expression '{}' in {} mode",
                                    job.id, *recipe_path, *cron, mode));
  }
  if (*action == "session_content") {
    auto session_id = string_arg(args, "session_id");
    // Reported under the internal code, so the text starts with "-32603: ", unlike the missing
    // parameters of create.
    if (!session_id) co_return std::unexpected(internal("Missing 'session_id' parameter"));
    auto session = co_await sessions.get_session(*session_id, true);
    if (!session) {
      co_return std::unexpected(internal(fmt::format("Failed to read session for '{}': {}", *session_id, session.error().message)));
    }
    // Messages that the agent is not meant to see are removed before anything is serialized. A
    // session without a conversation is passed on as it is.
    if (session->conversation) {
      session->conversation = conversation::Conversation(std::move(*session->conversation)).agent_visible_messages();
    }
    auto value = session::session_to_value(*session);
    if (!value) co_return std::unexpected(internal("Failed to serialize metadata: " + value.error().message));
    Json item = text_item(fmt::format("Session '{}' Content:\n\nSession:\n{}", *session_id,
                                      json::write(*value, json::Layout::pretty)));
    // In MCP the audience says whom the content is for; this marks the dump as meant for the model
    // and not for display to the user.
    item["annotations"] = Json{{"audience", Json::array({"assistant"})}};
    co_return item;
  }

  // Checked before job_id, so a mistyped action is named as unknown even when the id is missing
  // too. "sessions" has no test of its own below and is what remains at the end, so a name added
  // here without a branch would be handled as "sessions".
  static const std::vector<std::string> kJobActions = {"run_now", "pause", "unpause", "delete", "kill", "inspect", "sessions"};
  if (std::find(kJobActions.begin(), kJobActions.end(), *action) == kJobActions.end()) {
    co_return std::unexpected(internal("Unknown action: " + *action));
  }
  auto job_id = string_arg(args, "job_id");
  if (!job_id) {
    // The code depends on the action: run_now and sessions answer -32602, the other five -32603.
    if (*action == "run_now" || *action == "sessions") co_return std::unexpected(invalid_params("Missing 'job_id' parameter"));
    co_return std::unexpected(internal("Missing 'job_id' parameter"));
  }
  const std::string& id = *job_id;
  if (*action == "run_now") {
    auto ran = co_await scheduler.run_now(id);
    if (!ran) co_return std::unexpected(internal("Failed to run job: " + ran.error().text()));
    co_return text_item(fmt::format("Successfully started job '{}'. Session ID: {}", id, *ran));
  }
  if (*action == "pause") {
    auto done = co_await scheduler.pause_schedule(id);
    if (!done) co_return std::unexpected(internal("Failed to pause job: " + done.error().text()));
    co_return text_item(fmt::format("Successfully paused job '{}'", id));
  }
  if (*action == "unpause") {
    auto done = co_await scheduler.unpause_schedule(id);
    if (!done) co_return std::unexpected(internal("Failed to unpause job: " + done.error().text()));
    co_return text_item(fmt::format("Successfully unpaused job '{}'", id));
  }
  if (*action == "delete") {
    auto done = co_await scheduler.remove_scheduled_job(id, false);
    if (!done) co_return std::unexpected(internal("Failed to remove schedule: " + done.error().text()));
    co_return text_item(fmt::format("Successfully removed schedule for job '{}'", id));
  }
  if (*action == "kill") {
    auto done = co_await scheduler.kill_running_job(id);
    if (!done) co_return std::unexpected(internal("Failed to kill job: " + done.error().text()));
    co_return text_item(fmt::format("Successfully killed running job '{}'", id));
  }
  if (*action == "inspect") {
    auto info = co_await scheduler.get_running_job_info(id);
    if (!info) co_return std::unexpected(internal("Failed to inspect job: " + info.error().text()));
    // There are two layers: the outer one says whether the question could be answered, the inner
    // one whether the job is running. A job that is not running is a normal answer, not an error.
    if (!*info) co_return text_item(fmt::format("Job '{}' is not currently running", id));
    const auto& [session_id, started] = **info;
    // Measured on the wall clock, because the start is a wall clock time. Fractions are dropped,
    // so 59.9 seconds show as 59.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - started).count();
    co_return text_item(fmt::format("Job '{}' is currently running:\n- Session ID: {}\n- Started: {}\n- Duration: {} seconds", id,
                                    session_id, utc_text(started), seconds));
  }
  // sessions
  auto listed = co_await scheduler.sessions(id, limit_arg(args));
  if (!listed) co_return std::unexpected(internal("Failed to list sessions: " + listed.error().text()));
  // An empty history is reported as success, which keeps it apart from a lookup that failed.
  if (listed->empty()) co_return text_item(fmt::format("No sessions found for job '{}'", id));
  std::string lines;
  for (const auto& [session_id, session] : *listed) {
    // The break goes before each line but the first, so the list does not end in a newline.
    if (!lines.empty()) lines += "\n";
    lines += fmt::format("- Session: {} (Messages: {}, Working Dir: {})", session_id, session.message_count, session.working_dir);
  }
  co_return text_item(fmt::format("Sessions for job '{}':\n{}", id, lines));
}

}  // namespace

// The schema requires just "action", because the other parameters depend on which action is
// chosen; handle checks those itself and answers with a message naming the missing one.
mcp::Tool manage_schedule_tool() {
  std::string description =
      "Manage tovan's internal scheduled recipe execution.\n\nActions:\n"
      "- \"list\": List all tovan scheduled jobs\n"
      "- \"create\": Create a new tovan scheduled job from a recipe file\n"
      "- \"run_now\": Execute a tovan scheduled job immediately\n"
      "- \"pause\": Pause a tovan scheduled job\n"
      "- \"unpause\": Resume a paused tovan scheduled job\n"
      "- \"delete\": Remove a tovan scheduled job\n"
      "- \"kill\": Terminate a currently running tovan scheduled job\n"
      "- \"inspect\": Get details about a running tovan scheduled job\n"
      "- \"sessions\": List execution history for a tovan scheduled job\n"
      "- \"session_content\": Get the full content (messages) of a specific session\n";
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"action"});
  Json properties = Json::object();
  properties["action"] = Json::object();
  properties["action"]["type"] = "string";
  // Has to match what handle accepts: its three branches without a job id plus the seven names in
  // kJobActions make these ten.
  properties["action"]["enum"] = Json::array(
      {"list", "create", "run_now", "pause", "unpause", "delete", "kill", "inspect", "sessions", "session_content"});
  auto described = [](const char* type, const char* text) {
    Json p = Json::object();
    p["type"] = type;
    p["description"] = text;
    return p;
  };
  properties["job_id"] = described("string", "Job identifier for operations on existing jobs");
  properties["recipe_path"] = described("string", "Path to recipe file for create action");
  properties["cron_expression"] = described(
      "string",
      "A cron expression for create action. Supports both 5-field (minute hour day month weekday) and 6-field (second "
      "minute hour day month weekday) formats. 5-field expressions are automatically converted to 6-field by prepending "
      "'0' for seconds.");
  properties["limit"] = described("integer", "Limit for sessions list");
  // Tells the model the same default that limit_arg applies; change both together.
  properties["limit"]["default"] = 50;
  properties["session_id"] = described("string", "Session identifier for session_content action");
  schema["properties"] = std::move(properties);

  // MCP hints that a client may use when deciding whether to ask the user. The tool can delete and
  // kill jobs, hence destructive, and repeating a create adds another job, hence not idempotent.
  Json annotations = Json::object();
  annotations["title"] = "Manage scheduled recipes";
  annotations["readOnlyHint"] = false;
  annotations["destructiveHint"] = true;
  annotations["idempotentHint"] = false;
  annotations["openWorldHint"] = false;
  return mcp::Tool::described("manage_schedule", std::move(description), std::move(schema), std::move(annotations));
}

SchedulerClient::SchedulerClient(std::shared_ptr<scheduler::SchedulerTrait> scheduler,
                                 std::shared_ptr<session::SessionManager> sessions)
    : BuiltinExtension("scheduler", "Scheduler",
                       "Create, list, update, pause, resume, and remove scheduled recipe runs, and inspect the sessions "
                       "they produced.",
                       extension_manager::Capabilities::none),
      scheduler_(std::move(scheduler)),
      sessions_(std::move(sessions)) {}

// The list has one fixed entry, so session, cursor and cancellation token are ignored and no next
// page is announced.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> SchedulerClient::list_tools(std::string,
                                                                                         std::optional<std::string>,
                                                                                         async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools.push_back(manage_schedule_tool());
  co_return page;
}

// Failures are put inside the result, so the service-level error is not used here and the model
// gets to read what went wrong.
async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> SchedulerClient::call_tool(const mcp_client::ToolCallContext&,
                                                                                       std::string name,
                                                                                       std::optional<Json> arguments,
                                                                                       async::CancellationToken) {
  mcp::CallToolResult result;
  if (name != "manage_schedule") {
    result.content.push_back(text_item("Unknown tool: " + name));
    result.is_error = true;
    co_return result;
  }
  // A call without arguments becomes an empty object and so ends in the "Missing 'action'
  // parameter" answer. The local also keeps the arguments alive while handle is suspended.
  const Json args = arguments ? std::move(*arguments) : Json::object();
  // This copy shares ownership, so the scheduler stays alive until handle has finished with it.
  auto scheduler = scheduler_;
  auto answer = co_await handle(*scheduler, *sessions_, args);
  if (answer) {
    result.content.push_back(std::move(*answer));
    result.is_error = false;
  } else {
    result.content.push_back(text_item(fmt::format("{}: {}", answer.error().code, answer.error().message)));
    result.is_error = true;
  }
  co_return result;
}

// The context arrives by value, so its pointers can be moved into the client. Just the scheduler
// is tested here; session_content dereferences the session manager, so the context has to bring
// one as well.
extension_manager::PlatformClientFactory scheduler_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    if (!ctx.scheduler) return std::nullopt;
    return std::make_shared<SchedulerClient>(std::move(ctx.scheduler), std::move(ctx.session_manager));
  };
}


}  // namespace tovan::schedule_tool
