/*
 * Runs one Codex process per turn and returns its answer as a stream with a single item. A turn
 * writes the conversation into a prompt, turns the session's mode, the model and the settings into
 * command-line arguments, runs the child, parses its lines and records the exchange in the request
 * log. The modes are the only state that changes between turns; they are kept by session id behind
 * a mutex, written by update_mode and read when a turn starts.
 */
#include "tovan/cli_agents/codex_provider.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/cli_agents/agent_run.hpp"
#include "tovan/cli_agents/log_target.hpp"
#include "tovan/cli_agents/transcript.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider/request_log.hpp"

namespace tovan::cli_agents {
namespace {

using provider::ProviderError;
using provider::ThinkingEffort;
using provider::TovanMode;

// Only exact names are passed on. For another name the "-m" option is left out and Codex uses its
// own choice, though the log and the usage still carry the configured name. The list repeats the
// one in fetch_supported_models, so a change has to be made in both.
bool passes_model(std::string_view model) {
  for (std::string_view known : {"gpt-5.2-codex", "gpt-5.2", "gpt-5.1-codex-max", "gpt-5.1-codex-mini"}) {
    if (model == known) return true;
  }
  return false;
}

std::string spawn_failed(const std::string& program, const std::string& reason) {
  return fmt::format(
      "Failed to spawn Codex CLI command '{}': {}. Make sure the Codex CLI is installed (npm i -g @openai/codex) and "
      "available in the configured search paths.",
      debug_quoted(program), reason);
}

}  // namespace

// An effort set on the model wins; the configured word counts only without one. Word and enum
// differ at the top, where "xhigh" stands for Max. An unknown word such as "minimal" leaves the
// effort unset and gives "high".
std::string codex_effort_word(std::optional<ThinkingEffort> effort, const std::optional<std::string>& configured) {
  if (!effort && configured) {
    if (*configured == "none") effort = ThinkingEffort::Off;
    if (*configured == "low") effort = ThinkingEffort::Low;
    if (*configured == "medium") effort = ThinkingEffort::Medium;
    if (*configured == "high") effort = ThinkingEffort::High;
    if (*configured == "xhigh") effort = ThinkingEffort::Max;
  }
  if (!effort) return "high";
  switch (*effort) {
    case ThinkingEffort::Off: return "none";
    case ThinkingEffort::Low: return "low";
    case ThinkingEffort::Medium: return "medium";
    case ThinkingEffort::High: return "high";
    case ThinkingEffort::Max: return "xhigh";
  }
  // Enumerators return above; this covers a value outside them.
  return "high";
}

CodexProvider::CodexProvider(CodexSettings settings) : settings_(std::move(settings)) {}

async::Task<provider::ProviderResult<std::vector<std::string>>> CodexProvider::fetch_supported_models() {
  co_return std::vector<std::string>{"gpt-5.2-codex", "gpt-5.2", "gpt-5.1-codex-max", "gpt-5.1-codex-mini"};
}

// Takes effect with the session's next turn, since stream reads the mode once at its start.
async::Task<provider::ProviderResult<>> CodexProvider::update_mode(TovanMode mode) {
  // Asked before the lock is taken, so the callback doesn't run while the mutex is held. No
  // suspension follows the lock, so it is released on the thread that took it.
  const auto session = settings_.command.session_id ? settings_.command.session_id() : std::string();
  std::lock_guard lock(modes_mutex_);
  session_modes_[session] = mode;
  co_return provider::ProviderResult<>{};
}

// Returns a copy made under the lock. A session without an entry is in Auto, and looking it up
// doesn't add one.
TovanMode CodexProvider::mode_of(const std::string& session) const {
  std::lock_guard lock(modes_mutex_);
  auto it = session_modes_.find(session);
  return it == session_modes_.end() ? TovanMode::Auto : it->second;
}

// The tool definitions are ignored: Codex runs its own tools and learns of extensions through the
// configuration overrides. Nothing reaches the caller before the child has finished, since the
// output is parsed as a whole.
async::Task<provider::ProviderResult<provider::MessageStreamPtr>> CodexProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition>) {
  // Session and mode are fixed before the first wait, so a mode change during the run doesn't
  // touch this turn.
  const auto session = settings_.command.session_id ? settings_.command.session_id() : std::string();
  const auto mode = mode_of(session);
  std::error_code ec;
  // Doesn't throw, and its error is dropped, so a text-only prompt isn't stopped by a folder it
  // doesn't need.
  std::filesystem::create_directories(settings_.images_folder, ec);
  TOVAN_CO_TRY(auto prompt, build_codex_prompt(system, messages, settings_.images_folder));
  const auto effort = codex_effort_word(
      config.thinking_effort(), settings_.reasoning_effort ? settings_.reasoning_effort() : std::nullopt);
  const auto program = settings_.command.path.string();
  // Prints the whole prompt, unlike the request log below, which records only sizes.
  if (switch_set("TOVAN_CODEX_DEBUG")) {
    // Standard error: standard output may carry a protocol stream or a JSON answer.
    fmt::print(stderr,
               "=== CODEX PROVIDER DEBUG ===\nCommand: {}\nModel: {}\nReasoning effort: {}\nSkip git check: {}\n"
               "Prompt length: {} chars\nPrompt: {}\nImage files: {}\n============================\n",
               debug_quoted(program), config.model_name, effort, settings_.skip_git_check, prompt.text.size(),
               prompt.text, prompt.images.paths().size());
  }
  std::vector<std::string> argv{program, "exec"};
  if (passes_model(config.model_name)) {
    argv.emplace_back("-m");
    argv.push_back(config.model_name);
  }
  argv.emplace_back("-c");
  // The quotes belong to the argument, as Codex reads the value as TOML:
  // model_reasoning_effort="high".
  argv.push_back("model_reasoning_effort=\"" + effort + "\"");
  for (const auto& o : settings_.config_overrides) {
    argv.emplace_back("-c");
    argv.push_back(o);
  }
  argv.emplace_back("--json");
  // The mode sets how freely Codex may act. Auto drops approvals and sandbox, SmartApprove lets it
  // work inside its sandbox, and Chat allows reading only. Approve adds no option and leaves Codex
  // to its own defaults.
  switch (mode) {
    case TovanMode::Auto: argv.emplace_back("--yolo"); break;
    case TovanMode::Approve: break;
    case TovanMode::SmartApprove: argv.emplace_back("--full-auto"); break;
    case TovanMode::Chat:
      argv.emplace_back("--sandbox");
      argv.emplace_back("read-only");
      break;
  }
  if (settings_.skip_git_check) argv.emplace_back("--skip-git-repo-check");
  for (const auto& p : prompt.images.paths()) {
    argv.emplace_back("-i");
    argv.push_back(p.string());
  }
  // The dash tells Codex to read the prompt from standard input, which keeps a long conversation
  // clear of the system's limit on argument length.
  argv.emplace_back("-");
  auto child_path = settings_.command.child_path ? settings_.command.child_path() : std::nullopt;
  // Codex gets the whole conversation before anything it prints is read, and goes on with
  // its own work when the turn is left.
  const AgentRunMode run_mode{.prompt_first = true, .keep_running = true};
  // Only the prompt's text is moved away. The image list stays in this coroutine's frame while the
  // child runs.
  TOVAN_CO_TRY(auto ran, co_await run_agent(std::move(argv), std::move(child_path), std::move(prompt.text), &spawn_failed, run_mode));
  // A failing exit counts here only if nothing was printed. Otherwise the lines go to the parser,
  // which can tell a full context or a rate limit from other errors.
  if (ran.status.code != 0 && ran.lines.empty()) {
    co_return std::unexpected(ProviderError::request_failed("Codex command failed with exit code: " +
                                                            exit_code_text(ran.status.code)));
  }
  log::debug(kCodexLogTarget, fmt::format("Codex CLI executed successfully, got {} lines", ran.lines.size()));
  TOVAN_CO_TRY(auto answer, parse_codex_output(ran.lines));
  provider::Json request = provider::Json::object();
  request["command"] = program;
  request["model"] = config.model_name;
  request["reasoning_effort"] = effort;
  request["system_length"] = system.size();
  request["messages_count"] = messages.size();
  // The log entry is started after the run and a successful parse, so failed turns leave none. If
  // it can't be started or written, the turn fails although an answer exists.
  auto entry = provider::RequestLog::start(config, request);
  if (!entry) co_return std::unexpected(ProviderError::execution_error(entry.error()));
  provider::Json response = provider::Json::object();
  response["lines"] = ran.lines.size();
  response["usage"] = provider::usage_to_json(answer.usage);
  if (auto written = entry->write(response, answer.usage); !written) {
    co_return std::unexpected(ProviderError::request_failed("Failed to write request log: " + written.error()));
  }
  auto message = conversation::Message::assistant().with_text(std::move(answer.text));
  std::vector<std::expected<provider::StreamItem, ProviderError>> items;
  // Message and usage travel in one item, so the caller gets the complete text and its cost
  // together.
  items.push_back(provider::StreamItem{std::move(message), provider::ProviderUsage{.model = config.model_name, .usage = answer.usage}});
  co_return provider::stream_of(std::move(items));
}

}  // namespace tovan::cli_agents
