/*
 * Serves the extension's own tools: call_tool hands a call to run_tool, which picks the handler by
 * name, and wraps its text or error in one result. Once their arguments are read, the handlers get
 * a runtime instance from prepare, then answer from it or run an operation on it under a timeout.
 * prepare lists the agent's tools, fingerprints them and either copies the one cached instance or
 * registers a new one under cache_lock_. Script runs also build a registry of callbacks that lead
 * back to the extension manager, which is held weakly and locked anew for each use.
 */
#include "tovan/code_execution/code_execution_client.hpp"

#include <chrono>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/code_execution/callback_descriptors.hpp>
#include <tovan/code_execution/tool_arguments.hpp>
#include <tovan/code_execution/tool_callback.hpp>
#include <tovan/code_execution/tool_list.hpp>
#include <tovan/code_mode/bash.hpp>
#include <tovan/code_mode/execution.hpp>
#include <tovan/code_mode/run.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/extension_manager/tool_filter.hpp>

#include "tovan/base/try.hpp"

namespace tovan::code_execution {

namespace {

constexpr std::string_view kLoadFailed = "Failed to load callback configs";
constexpr std::uint64_t kDefaultTimeout = 300;

using TextOutcome = std::expected<std::string, std::string>;

mcp::CallToolResult text_result(std::string text, bool is_error) {
  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", std::move(text)}});
  result.is_error = is_error;
  return result;
}

code_mode::Disclosure engine_disclosure(ToolDisclosure disclosure) {
  switch (disclosure) {
    case ToolDisclosure::filesystem:
      return code_mode::Disclosure::filesystem;
    case ToolDisclosure::sidecar:
      return code_mode::Disclosure::sidecar;
    case ToolDisclosure::catalog:
      break;
  }
  return code_mode::Disclosure::catalog;
}

// Registers every descriptor; the refusals (each logged by the runtime) as "<id>: <error>"
// joined by ", ".
std::expected<code_mode::RuntimeInstance, std::string> register_all(std::vector<FunctionDescriptor> descriptors) {
  // One refusal discards the whole instance, yet the loop goes on so that the error names every
  // refused function.
  code_mode::RuntimeInstance instance;
  std::vector<std::string> refused;
  for (auto& descriptor : descriptors) {
    std::string id = descriptor.identifier();
    auto registered = instance.register_function(std::move(descriptor));
    if (!registered) {
      refused.push_back(fmt::format("{}: {}", id, registered.error()));
    }
  }
  if (!refused.empty()) {
    return std::unexpected(fmt::format("failed adding callback configs to CodeMode: {}", fmt::join(refused, ", ")));
  }
  return instance;
}

// The sidecar message ignores the instance. The filesystem one lists the SDK paths, and the
// catalog one counts the functions, with a sentence of its own for zero so that the model is not
// sent to look up functions that do not exist.
std::string moim_message(ToolDisclosure disclosure, const code_mode::RuntimeInstance& instance) {
  switch (disclosure) {
    case ToolDisclosure::sidecar:
      return "Prioritize calling tools with the execute_typescript tool, especially when multiple tools can be "
             "called in one script.";
    case ToolDisclosure::filesystem: {
      std::vector<std::string> paths;
      for (const auto& [path, content] : instance.sdk_files()) paths.push_back(path);
      return "Use execute_bash to search and read the tool signatures and input/output types before calling "
             "execute_typescript. The available files are: " +
             fmt::format("{}", fmt::join(paths, ", "));
    }
    case ToolDisclosure::catalog:
      break;
  }
  const std::size_t count = instance.function_count();
  if (count == 0) return "No execute_typescript callback functions are currently registered.";
  return fmt::format(
      "{} callback functions are available only from inside execute_typescript. Do not call callback function names "
      "directly as tools. Use list_functions and get_function_details to inspect signatures before writing one "
      "execute_typescript call.",
      count);
}

}  // namespace

std::uint64_t extension_timeout_seconds() {
  auto configured = config::Config::global().get_param<std::uint64_t>("TOVAN_DEFAULT_EXTENSION_TIMEOUT");
  return configured ? *configured : kDefaultTimeout;
}

CodeExecutionClient::CodeExecutionClient(extension_manager::PlatformExtensionContext context)
    : CodeExecutionClient(std::move(context), model_facing::tool_disclosure()) {}

// The same mode fixes the instructions given to the base class and, through disclosure_, the tools
// listed later, so the two describe one workflow.
CodeExecutionClient::CodeExecutionClient(extension_manager::PlatformExtensionContext context,
                                         ToolDisclosure disclosure)
    : BuiltinExtension("code_execution", "Code Mode", code_mode_instructions(disclosure)),
      context_(std::move(context)),
      disclosure_(disclosure) {}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> CodeExecutionClient::list_tools(
    std::string, std::optional<std::string>, async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools = code_mode_tools(disclosure_);
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> CodeExecutionClient::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken token) {
  mcp_client::ToolCallContext copy = ctx;
  auto outcome = co_await run_tool(std::move(copy), std::move(name), std::move(arguments), std::move(token));
  if (!outcome) co_return text_result("Error: " + outcome.error(), true);
  co_return text_result(std::move(*outcome), false);
}

// Names are matched whatever the disclosure mode, so a tool that the mode does not list is still
// answered here. An unmatched name becomes an error text.
async::Task<TextOutcome> CodeExecutionClient::run_tool(mcp_client::ToolCallContext ctx, std::string name,
                                                       std::optional<Json> arguments,
                                                       async::CancellationToken token) {
  if (name == "execute_typescript") {
    co_return co_await execute_typescript(std::move(ctx), std::move(arguments), std::move(token));
  }
  if (name == "list_functions") {
    TOVAN_CO_TRY(auto prepared, co_await prepare(ctx.session_id));
    co_return prepared.function_listing();
  }
  if (name == "execute_bash") {
    co_return co_await execute_bash(std::move(arguments), ctx.session_id, std::move(token));
  }
  if (name == "get_function_details") {
    if (!arguments) co_return std::unexpected(std::string("Missing arguments for get_function_details"));
    // The ids are read before prepare, so a malformed call fails without listing the agent's
    // tools.
    auto ids = code_mode::read_function_ids(*arguments);
    if (!ids) co_return std::unexpected("Failed to parse arguments: " + ids.error());
    TOVAN_CO_TRY(auto prepared, co_await prepare(ctx.session_id));
    co_return prepared.function_details(*ids);
  }
  co_return std::unexpected("Unknown tool: " + name);
}

async::Task<TextOutcome> CodeExecutionClient::execute_bash(std::optional<Json> arguments,
                                                           std::string session_id, async::CancellationToken token) {
  if (!arguments) co_return std::unexpected(std::string("Missing arguments for execute_bash"));
  auto command = read_bash_command(*arguments);
  if (!command) co_return std::unexpected("Failed to parse arguments: " + command.error());
  TOVAN_CO_TRY(auto prepared, co_await prepare(std::move(session_id)));
  const std::chrono::seconds timeout(extension_timeout_seconds());
  async::CancellationSource run(token);
  auto operation = code_mode::bash_operation(std::move(prepared), std::move(*command));
  auto pending = code_mode::run_code_execution<code_mode::CommandReport>(std::move(operation), timeout,
                                                                         std::move(token), std::move(run));
  TOVAN_CO_TRY(auto report, co_await std::move(pending));
  co_return code_mode::format_command_report(report);
}

async::Task<TextOutcome> CodeExecutionClient::execute_typescript(mcp_client::ToolCallContext ctx,
                                                                 std::optional<Json> arguments,
                                                                 async::CancellationToken token) {
  // Missing arguments are an error, while an empty object goes on to run an empty script. The
  // decoded tool graph plays no part in the run.
  if (!arguments) co_return std::unexpected(std::string("Missing arguments for execute_typescript"));
  auto decoded = read_execute_arguments(*arguments);
  if (!decoded) co_return std::unexpected("Failed to parse arguments: " + decoded.error());
  TOVAN_CO_TRY(auto prepared, co_await prepare(ctx.session_id));
  async::CancellationSource run(token);
  // The callbacks are invoked on the run's thread but have to spawn their tool calls on the
  // agent's executor, so it is captured here, where this coroutine still runs on it.
  async::Executor agent_executor = co_await boost::asio::this_coro::executor;
  auto manager = context_.extension_manager.lock();
  if (!manager) co_return std::unexpected(std::string("Extension manager not available"));

  auto registry = std::make_shared<code_mode::CallbackRegistry>();
  // Each function gets its own callback under its identifier, and the same text becomes the tool
  // name of the request. The loop has to come before prepared and run are moved away below, as it
  // reads both.
  for (const auto& [ns, function] : prepared.functions()) {
    const std::string id = function->identifier();
    auto callback = make_tool_callback(agent_executor, ctx, id, manager, run.token());
    auto registered = registry->register_callback(id, std::move(callback));
    if (!registered) co_return std::unexpected("Failed to register callback: " + registered.error());
  }
  // The callbacks hold their own references to the manager; this one would only keep it alive
  // longer while the script runs.
  manager.reset();

  const std::chrono::seconds timeout(extension_timeout_seconds());
  auto operation = code_mode::typescript_operation(std::move(prepared), std::move(decoded->code),
                                                   std::shared_ptr<const code_mode::CallbackRegistry>(registry),
                                                   engine_disclosure(disclosure_));
  // From here on this coroutine no longer keeps the callbacks, or the manager they hold, alive;
  // that is left to the operation.
  registry.reset();
  auto pending = code_mode::run_code_execution<code_mode::ExecutionOutput>(std::move(operation), timeout,
                                                                           std::move(token), std::move(run));
  TOVAN_CO_TRY(auto output, co_await std::move(pending));
  co_return code_mode::format_execution_output(output);
}

async::Task<std::expected<code_mode::RuntimeInstance, std::string>> CodeExecutionClient::prepare(
    std::string session_id) {
  std::vector<FunctionDescriptor> descriptors;
  {
    // The strong reference lasts only for this block, so waiting for the cache lock does not keep
    // the manager alive.
    auto manager = context_.extension_manager.lock();
    if (!manager) co_return std::unexpected(std::string(kLoadFailed));
    auto listed = co_await manager->list_all_tools(std::move(session_id));
    if (!listed || !*listed) co_return std::unexpected(std::string(kLoadFailed));
    // The extension's own tools are taken out, so execute_typescript is not among the functions a
    // script can call.
    auto others = extension_manager::filter_tools_by_extension(**listed, std::nullopt, "code_execution");
    descriptors = callback_descriptors(others);
  }
  const std::uint64_t fingerprint = tool_set_fingerprint(descriptors);
  {
    // The read guard must end with this block: a writer waits for the readers to leave, so asking
    // for the write lock while still holding it would wait forever.
    auto shared = co_await cache_lock_.read();
    if (cache_ && cache_->second == fingerprint) co_return cache_->first;
  }
  auto sole = co_await cache_lock_.write();
  // Another caller may have registered the set between the two locks. If two callers both miss
  // fingerprint 7, the first registers it and the second, let in afterwards, finds 7 and takes a
  // copy.
  if (cache_ && cache_->second == fingerprint) co_return cache_->first;
  // A refusal returns before the cache is touched, so the previous instance stays usable for its
  // own fingerprint.
  TOVAN_CO_TRY(auto registered, register_all(std::move(descriptors)));
  // There is one slot, so sessions with different tool sets replace each other's entry. The cache
  // gets a copy and the caller the original.
  cache_.emplace(registered, fingerprint);
  co_return std::move(registered);
}

async::Task<std::optional<std::string>> CodeExecutionClient::get_moim(std::string session_id) {
  // Goes through the cache like a tool call, so it may already register the set for the calls that
  // follow; a failure gives no message rather than an error.
  auto prepared = co_await prepare(std::move(session_id));
  if (!prepared) co_return std::nullopt;
  std::string text =
      "ALWAYS batch multiple tool operations into ONE execute_typescript call.\n"
      "- WRONG: Separate execute_typescript calls for read file, then write file\n"
      "- RIGHT: One execute_typescript with an async run() function that reads AND writes AND logs/returns as little "
      "information as needed for the next step.\n\n";
  text += moim_message(disclosure_, *prepared);
  text += '\n';
  co_return text;
}

extension_manager::PlatformClientFactory code_execution_client_factory() {
  return [](extension_manager::PlatformExtensionContext context)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    return std::make_shared<CodeExecutionClient>(std::move(context));
  };
}


}  // namespace tovan::code_execution
