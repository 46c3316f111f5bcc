/*
 * Runs one shell command for a tool call and reports its output, exit code and any timeout as text
 * and as structured fields. run_shell_command spawns the shell, lets a reader task send output
 * lines into a channel, and races the child's exit against cancellation and a deadline. It then
 * drains the reader, joins the lines and shortens what is too long, saving the full text in the
 * ShellOutputStore's folder. The child must have ended or been killed before the drain, and the
 * channel is emptied only after it. Setup failures return early through shell_error_result.
 */
#include "tovan/developer/shell.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/developer/log_target.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/async_child_process.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/exit_removal.hpp>
#include <tovan/os/free_memory.hpp>

#include "tovan/developer/shell_output.hpp"

namespace tovan::developer {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Registers the folder for removal at process exit, which covers an end where the destructor does
// not run. A store without a folder registers nothing.
ShellOutputStore::ShellOutputStore(os::TempFolder folder) : folder_(std::move(folder)) {
  if (!folder_.path().empty()) os::remove_at_exit(folder_.path());
}

// Removed first, then forgotten: a process that ends between the two still removes it.
ShellOutputStore::~ShellOutputStore() {
  // A copy, because the path is still needed once the folder object has removed what it holds.
  const fs::path path = folder_.path();
  folder_.remove();
  if (!path.empty()) os::forget_at_exit(path);
}

json::Result<ShellParams> ShellParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ShellParams");
  ShellParams out;
  out.command = r.required<std::string>("command");
  // Left empty when absent, so that timeout_seconds can tell no value from an explicit 0.
  out.timeout_secs = r.optional<std::uint64_t>("timeout_secs");
  return r.finish(std::move(out));
}

// The two texts are written even when empty; the other keys appear only when set, so a reader must
// take a missing flag as false.
Json ShellOutput::to_json() const {
  Json out = Json::object();
  out["stdout"] = stdout_text;
  out["stderr"] = stderr_text;
  // Tests whether a code exists, not its value, so an exit code of 0 is written too.
  if (exit_code) out["exit_code"] = *exit_code;
  if (timed_out) out["timed_out"] = true;
  if (output_truncated) out["output_truncated"] = true;
  if (output_collection_error) out["output_collection_error"] = *output_collection_error;
  return out;
}

std::string shell_program() {
  if (auto value = os::process_environment().get("TOVAN_SHELL")) return *value;
  return "/bin/sh";
}

// Reduces a program path to the lower-case name by which shell_argv, read_hint and the newline
// check choose: /opt/PowerShell.EXE becomes powershell. A path without a usable file name, such as
// one ending in a slash, counts as cmd and so gets its arguments.
std::string shell_display_name(std::string_view program) {
  const fs::path path(program);
  const fs::path name = path.filename();
  const std::string& text = name.native();
  if (text.empty() || text == "." || text == "..") return "cmd";
  std::string stem = text;
  // Cuts at the last dot only, and a name that starts with its only dot is kept whole, as cutting
  // there would leave nothing.
  if (auto dot = text.rfind('.'); dot != std::string::npos && dot != 0) stem = text.substr(0, dot);
  if (!base::is_valid_utf8(stem)) return "cmd";
  return base::ascii_lower(stem);
}

// Returns a text within both limits unchanged. A longer one is written in full to the folder, and
// only its tail comes back, with the saved path and a notice; a failed write fails the whole call.
std::expected<RenderedOutput, std::string> render_output(std::string_view text, std::string_view file_name,
                                                         const fs::path& folder) {
  // Counts line feeds plus one, so "a" is one line and "a\n" is two.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (lines <= shell_limits::max_lines && text.size() <= shell_limits::max_bytes) {
    return RenderedOutput{std::string(text), std::nullopt, {}};
  }
  const fs::path path = folder / std::string(file_name);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(fmt::format("Failed to write output buffer: {}", std::strerror(errno)));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return std::unexpected(fmt::format("Failed to write output buffer: {}", std::strerror(errno)));
  }
  // The start of the last 50 lines.
  std::size_t start = text.size();
  // Walks back until the line feed that precedes the tail. With a tail of 2 lines, "a\nb\nc" stops
  // after the first line feed and keeps "b\nc". A line feed at the very end uses up one of the
  // count.
  for (std::size_t kept = 0; start > 0; --start) {
    if (text[start - 1] == '\n' && ++kept == shell_limits::tail_lines) break;
  }
  std::string_view tail = text.substr(start);
  if (tail.size() > shell_limits::tail_bytes) {
    // Keeps the last tail_bytes bytes, then moves forward over UTF-8 continuation bytes
    // (10xxxxxx), so the tail does not open in the middle of a character and may be slightly
    // shorter than the limit.
    std::size_t cut = tail.size() - shell_limits::tail_bytes;
    while (cut < tail.size() && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80) ++cut;
    tail = tail.substr(cut);
  }
  // When both limits are exceeded, the notice names the line limit.
  std::string notice =
      lines > shell_limits::max_lines
          ? fmt::format("Output exceeded {} line limit ({} lines total).", shell_limits::max_lines, lines)
          : fmt::format("Output exceeded {} byte limit ({} bytes total).", shell_limits::max_bytes, text.size());
  return RenderedOutput{std::string(tail), path, std::move(notice)};
}

mcp::CallToolResult shell_error_result(std::string message) {
  ShellOutput output;
  // Copied here because the message is moved into the text content below; the structured result
  // carries it as stderr.
  output.stderr_text = message;
  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", std::move(message)}});
  result.structured_content = output.to_json();
  result.is_error = true;
  return result;
}

namespace {

constexpr const char* cmd_newline_refusal =
    "cmd.exe silently truncates commands at newlines \u2014 only the first line executes, with exit code 0. Use `&` "
    "to chain commands on one line (e.g. `echo a & echo b`), or set TOVAN_SHELL=powershell.";

// The commands named are those of the shell that ran the command, so the model can use them as written.
std::string_view read_hint(std::string_view kind) {
  if (kind == "pwsh" || kind == "powershell") {
    return "PowerShell commands like `Get-Content -TotalCount 200`, `Select-String`, or `Get-Content | "
           "Select-Object -Skip 100 -First 100`";
  }
  if (kind == "cmd") return "cmd commands like `more`, `findstr`, or `more +100`";
  return "shell commands like `head -n 200`, `grep`, or `sed -n '101,200p'`";
}

// The call's own value wins, then the configured one, then the default. A 0 from the call or the
// configuration is passed on and means no limit.
std::uint64_t timeout_seconds(const ShellParams& params) {
  if (params.timeout_secs) return *params.timeout_secs;
  auto configured = config::Config::global().get_param<std::uint64_t>("TOVAN_DEFAULT_EXTENSION_TIMEOUT");
  return configured ? *configured : shell_limits::default_timeout_secs;
}

// The command is always one ordinary argument: nothing the system adds is spliced into it.
std::vector<std::string> shell_argv(const std::string& program, const std::string& kind, const std::string& command) {
  if (kind == "cmd") return {program, "/C", command};
  if (kind == "pwsh" || kind == "powershell") return {program, "-NoProfile", "-NonInteractive", "-Command", command};
  // Every other name is taken to be a shell that accepts -c.
  return {program, "-c", command};
}

// A deadline that cannot overflow the clock: past about a century it is as good as none.
std::chrono::steady_clock::duration bounded_wait(std::uint64_t seconds) {
  // Comes to 3153600000 seconds, about 3.2e18 nanoseconds, which still fits a signed 64-bit count;
  // the largest 64-bit number of seconds would not.
  constexpr std::uint64_t far = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, far)));
}

// What the command printed: both streams in the order of their lines, and each stream on
// its own. An output of one stream is held once, as the whole and as that stream.
struct JoinedOutput {
  std::string combined;
  std::string out_text;
  std::string err_text;
  bool one_stream = true;
  OutputStream stream = OutputStream::stdout_stream;

  // The views point into this object, so it must outlive them. With one stream, the other one
  // reads as empty.
  [[nodiscard]] std::string_view of(OutputStream wanted) const {
    if (!one_stream) return wanted == OutputStream::stdout_stream ? out_text : err_text;
    return wanted == stream ? std::string_view(combined) : std::string_view();
  }
};

// Takes the lines by value because it empties them as it goes.
JoinedOutput join_output(std::vector<OutputLine> lines) {
  JoinedOutput joined;
  if (!lines.empty()) joined.stream = lines.front().stream;
  std::size_t size = 0;
  for (const auto& line : lines) {
    // One byte more for each line feed; reserving the sum up front spares the string from growing,
    // which would briefly hold two copies of a large output.
    size += line.text.size() + 1;
    joined.one_stream = joined.one_stream && line.stream == joined.stream;
  }
  // Where each piece landed in the whole, for the streams of a mixed output.
  struct Place {
    OutputStream stream;
    std::size_t begin, end;
  };
  // Offsets into the combined text, since the pieces themselves are freed in the loop. Lines out
  // "a", err "b", out "c" give "a\nb\nc" with ranges 0-1, 2-3 and 4-5, from which stdout becomes
  // "a\nc" and stderr "b".
  std::vector<Place> places;
  joined.combined.reserve(size);
  // The pieces' pages go back while the whole fills, so that a large output is not
  // resident twice at its end, whatever the heap keeps of freed pages meanwhile.
  constexpr std::size_t give_back_every = 8 << 20;
  std::size_t freed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.combined += '\n';
    const std::size_t begin = joined.combined.size();
    joined.combined += lines[i].text;
    if (!joined.one_stream) places.push_back({lines[i].stream, begin, joined.combined.size()});
    freed += lines[i].text.size();
    // Swapping with a temporary releases the piece's memory at once; clear() would usually keep
    // its capacity.
    std::string().swap(lines[i].text);
    if (freed >= give_back_every) {
      os::give_back_free_memory();
      freed = 0;
    }
  }
  // Flags rather than a test for empty text, because a first line can itself be empty: "" and "x"
  // must give "\nx".
  bool started[2] = {false, false};
  for (const auto& place : places) {
    const bool out = place.stream == OutputStream::stdout_stream;
    std::string& text = out ? joined.out_text : joined.err_text;
    // A line feed between two pieces of one stream, as between its lines.
    if (started[out ? 0 : 1]) text += '\n';
    started[out ? 0 : 1] = true;
    text.append(joined.combined, place.begin, place.end - place.begin);
  }
  return joined;
}

enum class WaitEnd { exited, failed, timed_out, cancelled };

}  // namespace

// The parameters and the call are owned by the coroutine, but the store is a reference and must
// outlive the task.
async::Task<mcp::CallToolResult> run_shell_command(ShellParams params, ShellCall call, ShellOutputStore& store) {
  if (base::trim_whitespace(params.command).empty()) co_return shell_error_result("Command cannot be empty.");
  const std::string program = shell_program();
  const std::string kind = shell_display_name(program);
  if (kind == "cmd" && params.command.find_first_of("\r\n") != std::string::npos) {
    co_return shell_error_result(cmd_newline_refusal);
  }
  const std::uint64_t timeout = timeout_seconds(params);

  os::SpawnOptions options;
  options.argv = shell_argv(program, kind, params.command);
  options.working_folder = call.working_dir;
  // The key that guards `serve` is the server's own: a command the model runs never sees it.
  options.remove.push_back("TOVAN_SERVER__SECRET_KEY");
  // Without a session the variable is removed, so the command does not inherit an id from the
  // server's own environment.
  if (call.session_id && !call.session_id->empty()) {
    options.set["AGENT_SESSION_ID"] = *call.session_id;
  } else {
    options.remove.push_back("AGENT_SESSION_ID");
  }
  // The command cannot wait for input on the server's own stdin.
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;

  auto executor = co_await boost::asio::this_coro::executor;
  auto child = os::AsyncChildProcess::spawn(executor, options);
  if (!child) co_return shell_error_result(fmt::format("Failed to spawn shell command: {}", child.error().display()));
  if (!child->stdout_pipe().is_open()) co_return shell_error_result("Failed to capture stdout");
  if (!child->stderr_pipe().is_open()) co_return shell_error_result("Failed to capture stderr");

  auto [line_tx, line_rx] = async::make_unbounded_channel<OutputLine>();
  auto [done_tx, done_rx] = async::make_oneshot<Result<void>>();
  // Runs beside the wait, since a child that fills a pipe nobody reads would block and never exit.
  // The lambda captures nothing and takes everything as parameters, which the coroutine's frame
  // owns; captures would die with the temporary lambda.
  auto reader = async::spawn(
      executor,
      [](os::AsyncPipeReader out, os::AsyncPipeReader err, async::Sender<OutputLine> lines,
         std::optional<async::Sender<mcp::Notification>> notes,
         async::OneshotSender<Result<void>> done) -> async::Task<void> {
        auto result = co_await collect_output(std::move(out), std::move(err), std::move(lines), std::move(notes));
        (void)std::move(done).send(std::move(result));
      }(std::move(child->stdout_pipe()), std::move(child->stderr_pipe()), std::move(line_tx),
        std::move(call.notifications), std::move(done_tx)),
      "shell-output");

  ShellOutput output;
  WaitEnd end = WaitEnd::exited;
  std::optional<os::Error> wait_error;
  // Held in a named variable because the coroutine reaches its captures through the lambda object,
  // which must live until the race is over.
  auto wait_exit = [&]() -> async::Task<void> {
    auto status = co_await child->wait();
    if (!status) {
      end = WaitEnd::failed;
      wait_error = status.error();
    } else if (status->code) {
      output.exit_code = *status->code;
    } else if (status->signal) {
      // Killed by a signal: the shell's own convention for such an end.
      output.exit_code = 128 + *status->signal;
    }
  };
  auto deadline = [&]() -> async::Task<void> {
    // 0 means no limit: the far deadline never comes.
    co_await async::sleep_for(bounded_wait(timeout == 0 ? UINT64_MAX : timeout));
  };
  // The index follows the argument order: 0 is cancellation, 1 the exit and 2 the deadline. For an
  // exit, wait_exit has already set the outcome itself.
  auto raced = co_await async::first_of(call.cancel, wait_exit(), deadline());
  if (raced.index() == 0) end = WaitEnd::cancelled;
  if (raced.index() == 2) end = WaitEnd::timed_out;
  if (end == WaitEnd::failed) {
    co_return shell_error_result(fmt::format("Failed waiting on shell command: {}", wait_error->display()));
  }
  // Killing the group also reaches processes the shell started, which could otherwise go on
  // running and hold the pipes open; the second wait then collects the killed child.
  if (end == WaitEnd::timed_out || end == WaitEnd::cancelled) {
    output.timed_out = end == WaitEnd::timed_out;
    // Drops any code that wait_exit may already have stored, so an aborted command reports none.
    output.exit_code.reset();
    (void)child->kill_group(SIGKILL);
    (void)co_await child->wait();
  }

  // Drain: a background process may hold the pipes open past the shell's end.
  auto drained = co_await async::with_timeout(
      [](async::OneshotReceiver<Result<void>>& rx) -> async::Task<std::expected<Result<void>, async::ChannelError>> {
        co_return co_await rx.receive();
      }(done_rx),
      500ms);
  // Three layers are unwrapped in turn: no answer in time, a reader that ended without sending
  // one, and an error that the reader sent.
  if (!drained) {
    TOVAN_LOG_DEBUG(kShellLogTarget,
                    fmt::format("output drain timed out after {}ms (backgrounded process?)", 500), {"drain_ms", 500});
    // Lines already in the channel are kept and reported below; only what would have come later is
    // lost.
    reader.cancel();
    // Set only for this unfinished drain; output shortened by render_output is announced in the
    // notes instead.
    output.output_truncated = true;
  } else if (!*drained) {
    output.output_collection_error = "Failed to collect shell output: reader task ended";
  } else if (!**drained) {
    output.output_collection_error = fmt::format("Failed to collect shell output: {}", (**drained).error().display());
  }

  // Closed first, so that no further line is accepted while the queue is being emptied.
  line_rx.close();
  std::vector<OutputLine> lines;
  while (auto line = line_rx.try_receive()) lines.push_back(std::move(*line));
  const JoinedOutput joined = join_output(std::move(lines));
  const std::string& combined = joined.combined;

  // One number serves all files of this call, so slot 3 gives stdout-3, stderr-3 and output-3.
  const std::uint64_t slot = store.take_slot();
  auto render = [&](std::string_view text, const char* name) -> std::expected<RenderedOutput, std::string> {
    // An empty stream yields no text, no file and no note.
    if (text.empty()) return RenderedOutput{};
    return render_output(text, fmt::format("{}-{}", name, slot), store.folder());
  };
  auto rendered_out = render(joined.of(OutputStream::stdout_stream), "stdout");
  if (!rendered_out) co_return shell_error_result(rendered_out.error());
  auto rendered_err = render(joined.of(OutputStream::stderr_stream), "stderr");
  if (!rendered_err) co_return shell_error_result(rendered_err.error());
  output.stdout_text = rendered_out->text;
  output.stderr_text = rendered_err->text;
  // Built after both texts are set, so the structured fields hold the shortened streams, without
  // the status sentences added further down.
  Json structured = output.to_json();

  // The placeholder appears only in the text for the model; the structured streams stay empty.
  std::expected<RenderedOutput, std::string> rendered_all =
      combined.empty() ? RenderedOutput{"(no output)", std::nullopt, {}} : render(combined, "output");
  if (!rendered_all) co_return shell_error_result(rendered_all.error());

  std::vector<std::string> notes;
  // Up to three notes, one for each text that went to a file.
  for (const RenderedOutput* r : {&*rendered_out, &*rendered_err, &*rendered_all}) {
    if (!r->saved_path) continue;
    notes.push_back(fmt::format("[{} Full output saved to {}. Read it with {} up to {} lines at a time.]", r->notice,
                                r->saved_path->string(), read_hint(kind), shell_limits::max_lines));
  }

  std::string main_text = rendered_all->text;
  if (output.timed_out) main_text += fmt::format("\n\nCommand timed out after {} seconds", timeout);
  if (output.output_truncated) {
    main_text += "\n\nOutput may be incomplete because stream draining timed out after process exit.";
  }
  if (output.output_collection_error) {
    main_text += fmt::format("\n\nOutput collection error occurred; output may be incomplete: {}",
                             *output.output_collection_error);
  }
  // An empty exit code does not equal 0, so a cancelled command counts as failed although no flag
  // says so. An unfinished drain alone does not make a failure.
  const bool success = output.exit_code == 0 && !output.timed_out && !output.output_collection_error;
  if (!success && output.exit_code && *output.exit_code != 0) {
    main_text += fmt::format("\n\nCommand exited with code {}", *output.exit_code);
  }

  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", std::move(main_text)}});
  if (!notes.empty()) {
    std::string joined;
    // The notes go into a text item of their own, one to a line, apart from the command's output.
    for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "\n" : "") + notes[i];
    result.content.push_back({{"type", "text"}, {"text", std::move(joined)}});
  }
  result.structured_content = std::move(structured);
  result.is_error = !success;
  co_return result;
}

}  // namespace tovan::developer
