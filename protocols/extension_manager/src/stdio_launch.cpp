#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/async/oneshot.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp/child_process_transport.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/search_paths/search_paths.hpp>
#include <tovan/subprocess/mcp_child_process.hpp>

#include "tovan/base/text.hpp"
#include "tovan/extension_manager/extension_start.hpp"

namespace tovan::extension_manager {

namespace {

// What an extension wrote last to its log, for the error of a start that failed; it may
// write for as long as it runs, so only the end is kept.
constexpr std::size_t kStderrTailBytes = std::size_t{1} << 20;

async::Task<std::expected<std::string, std::string>> collect_stderr(os::AsyncPipeReader pipe) {
  auto all = co_await pipe.read_tail(kStderrTailBytes);
  if (!all) {
    co_return std::unexpected(all.error().display());
  }
  co_return std::move(*all);
}

}  // namespace

std::uint64_t default_extension_timeout(std::optional<std::uint64_t> own) {
  if (own) {
    return *own;
  }
  auto configured = config::Config::global().get_param<std::uint64_t>("TOVAN_DEFAULT_EXTENSION_TIMEOUT");
  return configured ? *configured : 300;
}

std::optional<std::string> search_path_value() {
  auto value = search_paths::SearchPaths::builder().path();
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string resolve_command(const std::string& cmd) {
  auto found = search_paths::SearchPaths::builder().with_npm().resolve(cmd);
  return found ? found->string() : cmd;
}

StdioCommand stdio_command(const std::string& cmd, const std::vector<std::string>& args,
                           std::map<std::string, std::string> env, const std::optional<Container>& container) {
  StdioCommand out;
  if (container) {
    log::info(kLogTarget, "Starting stdio extension inside Docker container", {{"container", container->id}, {"cmd", cmd}});
    out.program = "docker";
    out.args = {"exec", "-i"};
    for (const auto& [name, value] : env) {
      out.args.emplace_back("-e");
      out.args.push_back(name);
    }
    out.args.push_back(container->id);
    out.args.push_back(cmd);
    out.args.insert(out.args.end(), args.begin(), args.end());
  } else {
    out.program = resolve_command(cmd);
    out.args = args;
  }
  out.env = std::move(env);
  return out;
}

StdioCommand builtin_container_command(const Container& container, const std::string& normalized_name) {
  return StdioCommand{"docker", {"exec", "-i", container.id, "tovan", "mcp", normalized_name}, {}};
}

async::Task<ExtensionResult<std::shared_ptr<mcp_client::McpClient>>> launch_stdio_client(
    StdioCommand command, std::optional<std::uint64_t> timeout, std::filesystem::path working_dir,
    ClientContext context) {
  if (auto path = search_path_value()) {
    command.env["PATH"] = std::move(*path);
  }
  os::SpawnOptions options;
  options.argv.push_back(command.program);
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  options.set = command.env;
  std::error_code ec;
  if (std::filesystem::exists(working_dir, ec) && std::filesystem::is_directory(working_dir, ec)) {
    log::info(kLogTarget, "Setting MCP process working directory: " + base::debug_quoted(working_dir.string()));
    options.working_folder = working_dir;
  } else {
    log::warn(kLogTarget, "Working directory doesn't exist or isn't a directory: " + base::debug_quoted(working_dir.string()));
  }

  auto executor = co_await boost::asio::this_coro::executor;
  auto spawned = mcp::ChildProcessTransport::spawn_keeping_stderr(executor, std::move(options), command.program);
  if (!spawned) {
    co_return std::unexpected(ExtensionError::io(spawned.error().display()));
  }
  auto [child, stderr_pipe] = std::move(*spawned);

  // The collector drains standard error for the child's whole life, so a chatty server
  // never stops on a full pipe; its text matters only when the handshake fails.
  auto [done_tx, done_rx] = async::make_oneshot<std::expected<std::string, std::string>>();
  async::spawn(
      executor,
      [](os::AsyncPipeReader pipe, async::OneshotSender<std::expected<std::string, std::string>> tx) -> async::Task<void> {
        auto text = co_await collect_stderr(std::move(pipe));
        (void)std::move(tx).send(std::move(text));
      }(std::move(stderr_pipe), std::move(done_tx)),
      "mcp stderr collector");

  const auto seconds = default_extension_timeout(timeout);
  mcp_client::ConnectParams params;
  params.client_name = context.client_name;
  params.working_dir = working_dir;
  params.options = context.options;
  params.timeout = std::chrono::seconds(seconds);
  // A server that never answers the handshake would otherwise hold the start forever.
  params.handshake_timeout = params.timeout;
  params.transport = std::make_unique<subprocess::McpChildProcess>(std::move(child));
  if (context.provider) {
    params.provider = context.provider;
  }
  params.action_required = context.action_required;
  params.extension_manager = context.extension_manager;
  if (context.models) {
    params.models = context.models;
  }
  auto connected = co_await mcp_client::McpClient::connect(executor, std::move(params));
  if (connected) {
    co_return std::move(*connected);
  }
  // The child may still be running: a handshake that ran out of time says so rather
  // than that the process quit.
  if (connected.error().kind() == mcp::ServiceError::Kind::timeout) {
    co_return std::unexpected(ExtensionError::initialize(std::move(connected.error())));
  }
  // The failed connection released the transport and with it the child, so standard
  // error reaches its end.
  auto collected = co_await done_rx.receive();
  if (!collected) {
    co_return std::unexpected(ExtensionError::task_join("the standard-error collector ended without a result"));
  }
  if (!*collected) {
    co_return std::unexpected(ExtensionError::io(collected->error()));
  }
  co_return std::unexpected(ExtensionError::process_exit(base::to_valid_utf8(**collected), std::move(connected.error())));
}

}  // namespace tovan::extension_manager
