/*
 * Starts one Gemini CLI process per turn and turns its line-by-line JSON output into a message
 * stream while the program is still running. Two background tasks write the prompt and drain
 * standard error, while the stream object reads standard output and, at the end, joins both tasks
 * and checks the exit status. The session id that the program announces goes into a cell shared
 * with the provider. A later turn that finds an id there resumes that session and sends just the
 * last user text.
 */
#include "tovan/base/text.hpp"
#include "tovan/cli_agents/gemini_cli_provider.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "tovan/async/join_handle.hpp"
#include "tovan/cli_agents/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/async_child_process.hpp"
#include "tovan/provider/uuid.hpp"

namespace tovan::cli_agents {
namespace {

using provider::Json;
using provider::ProviderError;
using provider::StreamItem;

// Takes the pipe and the text by value so that both live in the coroutine while it runs in the
// background. The pipe is closed even after a failed write, which gives the program its end of
// input.
async::Task<os::Result<>> write_prompt(os::AsyncPipeWriter in, std::string prompt) {
  auto written = co_await in.write_all(prompt);
  in.close();
  co_return written;
}

// Reading to the end keeps the program from blocking on a full error pipe. The text serves only as
// detail in an error message, so a failed read or invalid UTF-8 simply gives an empty string.
async::Task<std::string> collect_stderr(os::AsyncPipeReader err) {
  if (!err.is_open()) co_return std::string();
  auto all = co_await err.read_to_end();
  if (!all || !base::is_valid_utf8(*all)) co_return std::string();
  co_return std::move(*all);
}

// Yields the pieces of the answer, then either one item with the usage or one error, and after
// that nullopt. It owns the process and both background tasks.
class GeminiTurn : public provider::MessageStream {
public:
  GeminiTurn(std::unique_ptr<os::AsyncChildProcess> child, os::AsyncPipeReader out,
             async::JoinHandle<os::Result<>> writer, async::JoinHandle<std::string> err,
             std::shared_ptr<SessionIdCell> session, std::string model)
      : child_(std::move(child)),
        out_(std::move(out)),
        writer_(std::move(writer)),
        stderr_(std::move(err)),
        session_(std::move(session)),
        model_(std::move(model)),
        id_(provider::random_uuid_v4()) {}

  ~GeminiTurn() override {
    // The stream may be dropped before next() has joined the tasks, so they are stopped here.
    writer_.abort();
    stderr_.abort();
  }

  async::Task<std::optional<std::expected<StreamItem, ProviderError>>> next() override {
    if (done_) co_return std::nullopt;
    if (!started_) {
      // The time is taken once, at the first call; together with id_ it marks the pieces as parts
      // of one message.
      started_ = true;
      created_ = conversation::now_seconds();
    }
    while (reading_) {
      auto line = co_await out_.read_line();
      // Invalid UTF-8 is turned into a read error here, so it takes the same way out as a failed
      // read and never reaches the JSON parser.
      if (line && *line && !base::is_valid_utf8(**line)) {
        line = std::unexpected(os::Error{"stream did not contain valid UTF-8", {}, {}});
      }
      if (!line) {
        (void)co_await child_->wait();
        co_return finish(ProviderError::request_failed("Failed to read streaming output: " + line.error().display()));
      }
      // An empty value is the end of the output. Coming here before a result record leaves
      // result_seen_ false, which is reported below once the exit status is known to be good.
      if (!*line) break;
      const auto trimmed = base::trim_whitespace(**line);
      if (trimmed.empty()) continue;
      auto record = Json::parse(trimmed, nullptr, false);
      // Stray text is logged and skipped instead of ending the turn. Valid JSON that is not an
      // object or has no string type is skipped without a warning.
      if (record.is_discarded()) {
        log::warn(kGeminiCliLogTarget, "Non-JSON line in stream-json output", {{"line", std::string(trimmed)}});
        continue;
      }
      if (!record.is_object()) continue;
      auto type = record.find("type");
      if (type == record.end() || !type->is_string()) continue;
      const auto& kind = type->get_ref<const std::string&>();
      if (kind == "init") {
        if (auto id = record.find("session_id"); id != record.end() && id->is_string()) {
          session_->set_if_empty(id->get<std::string>());
        }
      } else if (kind == "message") {
        auto role = record.find("role");
        auto content = record.find("content");
        // Messages of other roles and empty pieces are passed over, and the loop goes on to the
        // next line rather than handing out an empty item.
        if (role != record.end() && *role == "assistant" && content != record.end() && content->is_string() &&
            !content->get_ref<const std::string&>().empty()) {
          auto message = conversation::Message::assistant().with_created(created_).with_text(content->get<std::string>());
          message.id = id_;
          co_return StreamItem{std::move(message), std::nullopt};
        }
      } else if (kind == "result") {
        // The result record ends the reading, and lines after it are not read. Without stats the
        // usage stays at its default.
        if (auto stats = record.find("stats"); stats != record.end()) usage_ = usage_from_json(*stats);
        result_seen_ = true;
        break;
      } else if (kind == "error") {
        (void)co_await child_->wait();
        co_return finish(error_from_json("Gemini CLI", record));
      }
    }
    reading_ = false;
    // Both tasks are joined first, but a failed write is held back until the exit status has been
    // judged: a program that quits early can break the write too, and its exit code and error text
    // explain more.
    auto written = co_await writer_.join();
    auto err = co_await stderr_.join();
    const std::string err_text = err ? std::move(*err) : std::string();
    auto status = co_await child_->wait();
    if (!status) co_return finish(ProviderError::request_failed("Failed to wait for command: " + status.error().display()));
    // The code is optional, and an empty one compares unequal to 0, so a process that ended
    // without an exit code also comes here and is described as "exit code None (...)".
    if (status->code != 0) {
      const auto t = base::trim_whitespace(err_text);
      auto detail = "exit code " + exit_code_text(status->code);
      if (!status->code) detail = "exit code None (" + status->describe() + ")";
      if (!t.empty()) detail += fmt::format(": {}", t);
      co_return finish(ProviderError::request_failed(fmt::format("Gemini CLI command failed ({})", detail)));
    }
    // Two layers can fail: this one is the background task itself, the next is the write that the
    // task carried out.
    if (!written) co_return finish(ProviderError::request_failed("Failed to write prompt to stdin: " + written.error().message));
    if (!*written) {
      co_return finish(ProviderError::request_failed("Failed to write prompt to stdin: " + written->error().display()));
    }
    // Without its result line the agent stopped before the answer was done.
    if (!result_seen_) co_return finish(provider::stream_ended_early());
    done_ = true;
    co_return StreamItem{std::nullopt, provider::ProviderUsage{.model = model_, .usage = usage_}};
  }

private:
  // Marks the stream as done, so the error is handed out once and the following call returns
  // nullopt.
  std::expected<StreamItem, ProviderError> finish(ProviderError e) {
    done_ = true;
    return std::unexpected(std::move(e));
  }

  std::unique_ptr<os::AsyncChildProcess> child_;
  os::AsyncPipeReader out_;
  async::JoinHandle<os::Result<>> writer_;
  async::JoinHandle<std::string> stderr_;
  // Shared with the provider: an id found while reading reaches later turns, and the cell stays
  // alive if this stream outlives the provider.
  std::shared_ptr<SessionIdCell> session_;
  std::string model_;
  std::string id_;
  std::int64_t created_ = 0;
  conversation::Usage usage_;
  bool started_ = false;
  bool reading_ = true;
  bool result_seen_ = false;
  bool done_ = false;
};

}  // namespace

// The first id wins, so later init records can't move the conversation to another session.
void SessionIdCell::set_if_empty(std::string id) {
  std::lock_guard lock(mutex_);
  if (!id_) id_ = std::move(id);
}

std::optional<std::string> SessionIdCell::get() const {
  std::lock_guard lock(mutex_);
  return id_;
}

GeminiCliProvider::GeminiCliProvider(AgentCommand command)
    : command_(std::move(command)), session_(std::make_shared<SessionIdCell>()) {}

async::Task<provider::ProviderResult<std::vector<std::string>>> GeminiCliProvider::fetch_supported_models() {
  co_return std::vector<std::string>{"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite"};
}

async::Task<provider::ProviderResult<provider::MessageStreamPtr>> GeminiCliProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition>) {
  std::string user = last_user_text(messages);
  // With a known session neither the system prompt nor earlier messages are sent. Otherwise the
  // prompt is the stripped system text, a blank line and the last user text, or the user text
  // alone when the system text is empty.
  const auto resumed = session_->get();
  std::string prompt;
  if (resumed) {
    prompt = std::move(user);
  } else {
    auto s = strip_extensions_section(system);
    prompt = s.empty() ? std::move(user) : s + "\n\n" + user;
  }
  const auto shown = command_.path.string();
  log::debug(kGeminiCliLogTarget, "Executing Gemini CLI command", {{"command", debug_quoted(shown)}});

  os::SpawnOptions options;
  options.argv = {shown, "-m", config.model_name};
  if (resumed) {
    options.argv.push_back("-r");
    options.argv.push_back(*resumed);
  }
  for (const char* a : {"--output-format", "stream-json", "--yolo"}) options.argv.emplace_back(a);
  if (command_.child_path) {
    if (auto path = command_.child_path()) options.set["PATH"] = std::move(*path);
  }
  options.stdin_mode = options.stdout_mode = options.stderr_mode = os::Stdio::Pipe;
  auto executor = co_await boost::asio::this_coro::executor;
  auto spawned = os::AsyncChildProcess::spawn(executor, options);
  if (!spawned) {
    co_return std::unexpected(ProviderError::request_failed(fmt::format(
        "Failed to spawn Gemini CLI command '{}': {}. Make sure the Gemini CLI is installed and available in the "
        "configured search paths.",
        shown, spawned.error().reason())));
  }
  auto child = std::make_unique<os::AsyncChildProcess>(std::move(*spawned));
  if (!child->stdin_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdin"));
  // Writing in a separate task lets the output be read before the whole prompt has been taken.
  // Otherwise a long prompt and a full output pipe could leave both sides waiting.
  auto writer = async::spawn_joinable(executor, write_prompt(std::move(child->stdin_pipe()), std::move(prompt)),
                                      "gemini-cli prompt");
  if (!child->stdout_pipe().is_open()) {
    // There is no GeminiTurn yet whose destructor would stop the writer, so this early return has
    // to do it.
    writer.abort();
    co_return std::unexpected(ProviderError::request_failed("Failed to capture stdout"));
  }
  os::AsyncPipeReader out = std::move(child->stdout_pipe());
  auto err = async::spawn_joinable(executor, collect_stderr(std::move(child->stderr_pipe())), "gemini-cli stderr");
  provider::MessageStreamPtr turn = std::make_unique<GeminiTurn>(std::move(child), std::move(out), std::move(writer),
                                                                 std::move(err), session_, config.model_name);
  co_return turn;
}

}  // namespace tovan::cli_agents
