/*
 * Reads a child process's stdout and stderr side by side, passes their lines to a channel and, if
 * asked, reports them as numbered notifications too. collect_output runs one read_pipe per pipe,
 * both feeding one Collector, and adds run_ticker when there are notifications. The first line is
 * reported at once; later ones are batched until a size or a tick is reached. A byte cap ends the
 * notifications but not the line channel. ShellOutputNotificationParams is the wire form: to_json
 * writes what from_notification reads back.
 */
#include "tovan/developer/shell_output.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <span>

#include <tovan/base/text.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/os/async_child_process.hpp>

namespace tovan::developer {

namespace asio = boost::asio;
using std::chrono::steady_clock;

namespace {

// Indexed by the numeric value of OutputStream in both directions, so the order here must follow
// the enum: reading "stderr" gives index 1, which is cast straight back.
constexpr std::array<std::string_view, 2> kStreamNames{"stdout", "stderr"};

}  // namespace

std::string_view output_stream_name(OutputStream stream) { return kStreamNames[static_cast<std::size_t>(stream)]; }

Result<OutputStream> read_output_stream(const Json& value) {
  const json::Node node(value);
  auto index = json::read_unit_variant(node, kStreamNames, {.null_word = "unit value"});
  if (!index) return std::unexpected(Error(index.error().message()));
  return static_cast<OutputStream>(*index);
}

Json ShellOutputNotificationParams::to_json() const {
  Json out = Json::object();
  out["sequence"] = sequence;
  out["chunks"] = Json::array();
  for (const auto& chunk : chunks) out["chunks"].push_back({{"stream", output_stream_name(chunk.stream)}, {"output", chunk.output}});
  out["truncated"] = truncated;
  return out;
}

// Returns nothing unless all the expected fields have the right type. One bad chunk rejects the
// whole notification, so a caller cannot mistake a partial list for a full one.
std::optional<ShellOutputNotificationParams> ShellOutputNotificationParams::from_notification(
    const mcp::Notification& n) {
  if (n.method != shell_output_method || !n.params || !n.params->is_object()) {
    return std::nullopt;
  }
  const Json& p = *n.params;
  auto sequence = p.find("sequence");
  auto chunks = p.find("chunks");
  auto truncated = p.find("truncated");
  if (sequence == p.end() || !sequence->is_number_unsigned() || chunks == p.end() || !chunks->is_array() ||
      truncated == p.end() || !truncated->is_boolean()) {
    return std::nullopt;
  }
  ShellOutputNotificationParams params;
  params.sequence = sequence->get<std::uint64_t>();
  params.truncated = truncated->get<bool>();
  for (const auto& chunk : *chunks) {
    if (!chunk.is_object() || !chunk.contains("stream") || !chunk.contains("output") || !chunk["output"].is_string()) {
      return std::nullopt;
    }
    auto stream = read_output_stream(chunk["stream"]);
    if (!stream) return std::nullopt;
    params.chunks.push_back({*stream, chunk["output"].get<std::string>()});
  }
  return params;
}

namespace {

constexpr auto tick = std::chrono::milliseconds(shell_output_limits::tick_ms);

// Everything one run's reader keeps; touched only from the reader's strand.
struct Collector {
  async::Sender<OutputLine> lines;
  std::optional<async::Sender<mcp::Notification>> notifications;
  std::vector<ShellOutputNotificationChunk> chunks;
  std::uint64_t pending_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool first_sent = false;
  bool stopped = false;
  std::uint64_t sequence = 0;
  steady_clock::time_point next_tick;
  std::optional<asio::steady_timer> ticker;
  std::optional<Error> failure;
  int open_pipes = 2;
  std::optional<OutputLine> run;

  // Moving the expiry cancels a wait in progress: run_ticker wakes, sees that the new time is not
  // reached yet and waits again.
  void restart_ticker() {
    next_tick = steady_clock::now() + tick;
    if (ticker) ticker->expires_at(next_tick);
  }

  void send(std::vector<ShellOutputNotificationChunk> batch, bool truncated) {
    ShellOutputNotificationParams params{++sequence, std::move(batch), truncated};
    (void)notifications->try_send(mcp::Notification{shell_output_method, params.to_json()});
  }

  void flush() {
    pending_bytes = 0;
    send(std::exchange(chunks, {}), false);
  }

  // Adds one line to the batch or, past the cap, ends the notifications for good: pending chunks
  // go out first, then an empty batch marked truncated.
  void stream_line(OutputStream stream, std::string_view text) {
    std::string_view t = text;
    // The CR is cut from the notification text only; the line channel still gets it.
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    // The newline added below counts too, so "ab\r" costs 3 bytes and an empty line costs 1.
    const std::uint64_t size = t.size() + 1;
    if (total_bytes + size > shell_output_limits::stream_cap_bytes) {
      if (!chunks.empty()) flush();
      stopped = true;
      send({}, true);
      restart_ticker();
      return;
    }
    total_bytes += size;
    pending_bytes += size;
    // Neighbouring lines of one stream share a chunk. A change of stream opens a new one, which
    // keeps the order in which the lines were read.
    if (!chunks.empty() && chunks.back().stream == stream) {
      chunks.back().output.append(t).push_back('\n');
    } else {
      chunks.push_back({stream, std::string(t) + "\n"});
    }
    if (!first_sent || pending_bytes >= shell_output_limits::flush_bytes) {
      first_sent = true;
      flush();
      restart_ticker();
    }
  }

  void line(OutputStream stream, std::string_view raw) {
    std::string text = base::to_valid_utf8(raw);
    if (notifications && !stopped) stream_line(stream, text);
    // A run holds lines of one stream only, joined by newlines with none at the end: "a" then "b"
    // becomes "a\nb".
    if (run && run->stream != stream) send_run();
    if (run) {
      run->text.push_back('\n');
      run->text.append(text);
    } else {
      run = OutputLine{stream, std::move(text)};
    }
  }

  // The lines gathered since the last read go out together, before the next read waits.
  void send_run() {
    if (run) (void)lines.try_send(std::move(*run));
    run.reset();
  }

  // The last pipe to end wakes the ticker, which would otherwise hold up collect_output until its
  // next tick.
  void pipe_ended() {
    if (--open_pipes == 0 && ticker) ticker->cancel();
  }
};

async::Task<void> read_pipe(Collector& c, os::AsyncPipeReader& pipe, os::AsyncPipeReader& other, OutputStream stream) {
  std::array<char, shell_output_limits::read_buffer> buffer{};
  std::string pending;
  while (true) {
    auto n = co_await pipe.read_some(std::span<char>(buffer));
    if (!n) {
      // Only the first failure is kept, since closing the other pipe can make its reader fail as
      // well. An unfinished line in pending is dropped.
      if (!c.failure) c.failure = os::to_error(n.error());
      other.close();
      break;
    }
    if (*n == 0) {
      if (!pending.empty()) c.line(stream, pending);
      c.send_run();
      break;
    }
    std::string_view got(buffer.data(), *n);
    std::size_t start = 0;
    // Example: "ab\ncd" yields the line "ab" and leaves "cd" in pending, so a later "e\n"
    // completes "cde".
    for (std::size_t at = got.find('\n'); at != std::string_view::npos; at = got.find('\n', start)) {
      if (pending.empty()) {
        c.line(stream, got.substr(start, at - start));
      } else {
        pending.append(got.substr(start, at - start));
        c.line(stream, pending);
        pending.clear();
      }
      start = at + 1;
    }
    pending.append(got.substr(start));
    // Nothing is awaited between line and this call, so run is empty whenever a reader waits for
    // its pipe.
    c.send_run();
  }
  c.pipe_ended();
}

// Due times move in whole ticks: if the wake-up comes 2.5 ticks late, next_tick advances by 3 and
// a single flush covers the gap.
async::Task<void> run_ticker(Collector& c) {
  while (c.open_pipes > 0) {
    c.ticker->expires_at(c.next_tick);
    auto [ec] = co_await c.ticker->async_wait(asio::as_tuple(asio::use_awaitable));
    if (c.open_pipes == 0) break;
    const auto now = steady_clock::now();
    if (now < c.next_tick) continue;  // restarted meanwhile, or cancelled early
    (void)ec;
    while (c.next_tick <= now) c.next_tick += tick;  // missed ticks are skipped
    if (!c.chunks.empty()) c.flush();
  }
}

}  // namespace

async::Task<Result<void>> collect_output(os::AsyncPipeReader stdout_pipe, os::AsyncPipeReader stderr_pipe,
                                         async::Sender<OutputLine> lines,
                                         std::optional<async::Sender<mcp::Notification>> notifications) {
  using namespace asio::experimental::awaitable_operators;
  Collector c{.lines = std::move(lines), .notifications = std::move(notifications)};
  if (c.notifications) {
    c.ticker.emplace(co_await asio::this_coro::executor);
    c.next_tick = steady_clock::now() + tick;
    co_await (read_pipe(c, stdout_pipe, stderr_pipe, OutputStream::stdout_stream) &&
              read_pipe(c, stderr_pipe, stdout_pipe, OutputStream::stderr_stream) && run_ticker(c));
    // Once both pipes have ended the ticker leaves without flushing, so the last batch goes out
    // here.
    if (!c.chunks.empty()) c.flush();
  } else {
    co_await (read_pipe(c, stdout_pipe, stderr_pipe, OutputStream::stdout_stream) &&
              read_pipe(c, stderr_pipe, stdout_pipe, OutputStream::stderr_stream));
  }
  c.notifications.reset();
  c.lines.reset();
  if (c.failure) co_return std::unexpected(std::move(*c.failure));
  co_return Result<void>{};
}

}  // namespace tovan::developer
