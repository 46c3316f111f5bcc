#include "tovan/cli_agents/cursor_agent_provider.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "tovan/cli_agents/agent_run.hpp"
#include "tovan/cli_agents/transcript.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/async_child_process.hpp"

namespace tovan::cli_agents {
namespace {

using provider::Json;
using provider::ProviderError;

constexpr std::string_view kTarget = "tovan::providers::cursor_agent";

std::string spawn_failed(const std::string& program, const std::string& reason) {
  return fmt::format(
      "Failed to spawn cursor-agent CLI command '{}': {}. Make sure the cursor-agent CLI is installed and available in "
      "the configured search paths, or set CURSOR_AGENT_COMMAND in your config to the correct path.",
      program, reason);
}

}  // namespace

std::string parse_cursor_response(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    auto record = Json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) continue;
    auto type = record.find("type");
    if (type == record.end() || *type != "result") continue;
    auto result = record.find("result");
    if (result == record.end()) return "Raw cursor-agent response: " + line;
    if (result->is_string() && !result->get_ref<const std::string&>().empty()) return result->get<std::string>();
    auto is_error = record.find("is_error");
    if (is_error != record.end() && *is_error == true) return "Error: cursor-agent returned an error response";
    return "cursor-agent completed successfully but returned no content";
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

CursorAgentProvider::CursorAgentProvider(AgentCommand command) : command_(std::move(command)) {}

provider::Task<bool> CursorAgentProvider::logged_in() const {
  os::SpawnOptions options;
  options.argv = {command_.path.string(), "status"};
  auto ran = co_await os::run_process_async(std::move(options));
  co_return ran && ran->stdout_text.find("\xE2\x9C\x93 Logged in as") != std::string::npos;
}

provider::Task<provider::ProviderResult<provider::MessageStreamPtr>> CursorAgentProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition>) {
  auto prompt = build_cursor_prompt(system, messages);
  const auto program = command_.path.string();
  if (switch_set("TOVAN_CURSOR_AGENT_DEBUG")) {
    // Standard error: standard output may carry a protocol stream or a JSON answer.
    fmt::print(stderr,
               "=== CURSOR AGENT PROVIDER DEBUG ===\nCommand: {}\nOriginal system prompt length: {} chars\n"
               "Filtered system prompt length: {} chars\nFull prompt: {}\nModel: {}\n{}\n",
               program, system.size(), strip_extensions_section(system).size(), prompt, config.model_name,
               std::string(32, '='));
  }
  std::vector<std::string> argv{program, "--model", config.model_name, "--print", "--output-format", "json", "--force"};
  auto child_path = command_.child_path ? command_.child_path() : std::nullopt;
  auto ran = co_await run_agent(std::move(argv), std::move(child_path), std::move(prompt), &spawn_failed);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (ran->status.code != 0) {
    if (co_await logged_in()) {
      co_return std::unexpected(
          ProviderError::request_failed("Command failed with exit code: " + exit_code_text(ran->status.code)));
    }
    co_return std::unexpected(ProviderError::authentication(
        "You are not logged in to cursor-agent. Please run 'cursor-agent login' to authenticate first."));
  }
  if (ran->write_error) {
    co_return std::unexpected(ProviderError::request_failed("Failed to write prompt to stdin: " + *ran->write_error));
  }
  log::debug(kTarget, fmt::format("Command executed successfully, got {} lines", ran->lines.size()));
  for (std::size_t i = 0; i < ran->lines.size(); ++i) log::debug(kTarget, fmt::format("Line {}: {}", i, ran->lines[i]));
  auto message = conversation::Message::assistant().with_text(parse_cursor_response(ran->lines));
  std::vector<std::expected<provider::StreamItem, ProviderError>> items;
  items.push_back(provider::StreamItem{std::move(message), provider::ProviderUsage{.model = config.model_name, .usage = {}}});
  co_return provider::stream_of(std::move(items));
}

}  // namespace tovan::cli_agents
