/*
 * Runs the cursor-agent program once per turn and turns its finished output into an answer. The
 * system prompt and the conversation are flattened into one text that goes to the program's
 * standard input, and the answer is taken from the JSON result line once the run is over, so the
 * returned stream holds a single item. When a run fails, a second process asks for the login
 * state, to tell a missing login from other failures. Model listing tries two forms of the listing
 * command under a time limit and falls back to a fixed list instead of reporting an error.
 */
#include "tovan/cli_agents/cursor_agent_provider.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/cli_agents/agent_run.hpp"
#include "tovan/cli_agents/log_target.hpp"
#include "tovan/cli_agents/transcript.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/os/async_child_process.hpp"

namespace tovan::cli_agents {
namespace {

using provider::Json;
using provider::ProviderError;

std::string spawn_failed(const std::string& program, const std::string& reason) {
  return fmt::format(
      "Failed to spawn cursor-agent CLI command '{}': {}. Make sure the cursor-agent CLI is installed and available in "
      "the configured search paths, or set CURSOR_AGENT_COMMAND in your config to the correct path.",
      program, reason);
}

std::vector<std::string> static_models() {
  return {"auto", "composer-2", "composer-2-fast", "composer-2.5", "composer-2.5-fast"};
}

// The line without its terminal escape sequences.
std::string without_escapes(std::string_view line) {
  // Sequences of the form ESC [ ... letter are removed whole, so "\x1b[32mauto\x1b[0m" gives
  // "auto". An ESC not followed by '[' is dropped alone and the text after it is kept.
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < line.size() && !std::isalpha(static_cast<unsigned char>(line[j]))) ++j;
      i = j;  // the letter ends the sequence (or the line does)
    }
  }
  return out;
}

// Letters, digits and '_' may stand anywhere, while '-', '.', '/' and ':' may not come first, so
// "composer-2.5" passes and ".5" does not. The 0x80 bound keeps out bytes that a locale might
// count as letters.
bool word_char(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u) || c == '_') return u < 0x80;
  return !first && (c == '-' || c == '.' || c == '/' || c == ':');
}

}  // namespace

// Takes the first word of each line, strips punctuation from both its ends and keeps it if it
// looks like a model name: "composer-2: fast" gives "composer-2". Order of appearance is kept and
// duplicates are dropped. An empty result means that nothing usable was found, and the caller
// relies on that to try its next command.
std::vector<std::string> parse_cursor_model_lines(std::string_view output) {
  std::vector<std::string> models;
  while (!output.empty()) {
    const auto end = output.find('\n');
    auto raw = output.substr(0, end);
    // The last line may lack a newline. Without the npos case, end + 1 would wrap to 0 and the
    // same text would be read again forever.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    // clean and word are views into this string, so it has to stay alive until the word has been
    // copied into models.
    const auto clean_text = without_escapes(raw);
    const auto clean = base::trim_whitespace(clean_text);
    std::string lower(clean);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool header = false;
    for (std::string_view skip : {"available models", "no models available", "tip:", "failed to load models"}) {
      header = header || lower.starts_with(skip);
    }
    if (header || clean.empty()) continue;
    auto word = clean.substr(0, std::min(clean.size(), clean.find_first_of(" \t")));
    while (!word.empty() && std::string_view("(),-:").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && std::string_view("(),-:").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    if (word.empty()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < word.size() && ok; ++i) ok = word_char(word[i], i == 0);
    if (!ok) continue;
    if (std::find(models.begin(), models.end(), word) == models.end()) models.emplace_back(word);
  }
  // "auto" is added only to a list that already has entries; adding it to an empty one would hide
  // the failed listing from the caller.
  if (!models.empty() && std::find(models.begin(), models.end(), "auto") == models.end()) {
    models.insert(models.begin(), "auto");
  }
  return models;
}

// A timeout, a failing exit code or output without model names moves on to the second argument. A
// failed spawn goes straight to the static list, since the second attempt would start the same
// program.
async::Task<provider::ProviderResult<std::vector<std::string>>> CursorAgentProvider::fetch_supported_models() {
  using namespace boost::asio::experimental::awaitable_operators;
  for (const char* argument : {"models", "--list-models"}) {
    os::SpawnOptions options;
    options.argv = {command_.path.string(), argument};
    if (command_.child_path) {
      if (auto path = command_.child_path()) options.set["PATH"] = std::move(*path);
    }
    // The timer is made inside the loop, so each attempt has its own ten seconds and the two
    // together can take about twenty.
    boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, std::chrono::seconds(10));
    // The run's child is killed when the time limit wins.
    auto outcome = co_await (os::run_process_async(options) || limit.async_wait(boost::asio::use_awaitable));
    // The index follows the order of the operands above: 0 is the finished run, 1 the timer.
    if (outcome.index() == 1) {
      log::debug(kCursorAgentLogTarget, "cursor-agent model listing timed out", {{"args", fmt::format("[\"{}\"]", argument)}});
      continue;
    }
    auto& ran = std::get<0>(outcome);
    if (!ran) {
      log::debug(kCursorAgentLogTarget, "failed to list models via cursor-agent; falling back to known static models",
                 {{"error", "Failed to spawn cursor-agent for model listing: " + ran.error().reason()}});
      co_return static_models();
    }
    if (ran->status.code != 0) {
      log::debug(kCursorAgentLogTarget, "cursor-agent model listing command failed",
                 {{"args", fmt::format("[\"{}\"]", argument)}, {"status", exit_code_text(ran->status.code)}});
      continue;
    }
    auto models = parse_cursor_model_lines(ran->stdout_text);
    if (!models.empty()) co_return models;
    if (!base::trim_whitespace(ran->stdout_text).empty()) {
      log::debug(kCursorAgentLogTarget, "cursor-agent model listing returned no parseable models", {{"stdout", ran->stdout_text}});
    }
  }
  log::debug(kCursorAgentLogTarget, "cursor-agent returned no models; falling back to known static models");
  co_return static_models();
}

// The first object whose type is "result" decides, and later lines are not looked at. A non-empty
// result string is the answer; is_error is consulted only when there is no such text. The fallback
// texts are returned as ordinary answers, so nullopt is left for output with no result line, which
// stream() reports as a stream that ended early.
std::optional<std::string> parse_cursor_response(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    // With exceptions turned off, a line that is not JSON comes back as a discarded value and is
    // skipped, so plain text between the records does no harm.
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
  return std::nullopt;
}

CursorAgentProvider::CursorAgentProvider(AgentCommand command) : command_(std::move(command)) {}

// Goes by the printed text, not by the exit code: standard output must hold a check mark (these
// three bytes are its UTF-8 form) followed by "Logged in as". A failed spawn counts as not logged
// in.
async::Task<bool> CursorAgentProvider::logged_in() const {
  os::SpawnOptions options;
  options.argv = {command_.path.string(), "status"};
  auto ran = co_await os::run_process_async(std::move(options));
  co_return ran && ran->stdout_text.find("\xE2\x9C\x93 Logged in as") != std::string::npos;
}

async::Task<provider::ProviderResult<provider::MessageStreamPtr>> CursorAgentProvider::stream(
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
  // The prompt is not among the arguments; run_agent gets it separately. The json output format is
  // what parse_cursor_response expects.
  std::vector<std::string> argv{program, "--model", config.model_name, "--print", "--output-format", "json", "--force"};
  auto child_path = command_.child_path ? command_.child_path() : std::nullopt;
  TOVAN_CO_TRY(auto ran, co_await run_agent(std::move(argv), std::move(child_path), std::move(prompt), &spawn_failed));
  // The exit code is judged before the write error, because a program that quits early can also
  // break the prompt write, and the login or exit message says more. The login check costs a
  // second process, so it is made only after a failure.
  if (ran.status.code != 0) {
    if (co_await logged_in()) {
      co_return std::unexpected(
          ProviderError::request_failed("Command failed with exit code: " + exit_code_text(ran.status.code)));
    }
    co_return std::unexpected(ProviderError::authentication(
        "You are not logged in to cursor-agent. Please run 'cursor-agent login' to authenticate first."));
  }
  if (ran.write_error) {
    co_return std::unexpected(ProviderError::request_failed("Failed to write prompt to stdin: " + *ran.write_error));
  }
  log::debug(kCursorAgentLogTarget, fmt::format("Command executed successfully, got {} lines", ran.lines.size()));
  for (std::size_t i = 0; i < ran.lines.size(); ++i) log::debug(kCursorAgentLogTarget, fmt::format("Line {}: {}", i, ran.lines[i]));
  provider::Json request = provider::Json::object();
  request["command"] = program;
  request["model"] = config.model_name;
  request["system"] = system;
  request["messages"] = messages.size();
  // The log entry is opened once the run has succeeded and written before the answer is parsed, so
  // a run without a result line is logged too. If the entry can't be opened or written, the turn
  // fails even though the output is at hand.
  auto entry = provider::RequestLog::start(config, request);
  if (!entry) co_return std::unexpected(ProviderError::execution_error(entry.error()));
  provider::Json response = provider::Json::object();
  response["lines"] = ran.lines.size();
  response["usage"] = provider::usage_to_json(conversation::Usage{});
  if (auto written = entry->write(response, conversation::Usage{}); !written) {
    co_return std::unexpected(ProviderError::execution_error(written.error()));
  }
  // Without its result line the agent stopped before the answer was done.
  auto answer = parse_cursor_response(ran.lines);
  if (!answer) co_return std::unexpected(provider::stream_ended_early());
  auto message = conversation::Message::assistant().with_text(std::move(*answer));
  // Message and usage travel together in one item. The usage keeps its default value because no
  // token counts are read from the output.
  std::vector<std::expected<provider::StreamItem, ProviderError>> items;
  items.push_back(provider::StreamItem{std::move(message), provider::ProviderUsage{.model = config.model_name, .usage = {}}});
  co_return provider::stream_of(std::move(items));
}

}  // namespace tovan::cli_agents
