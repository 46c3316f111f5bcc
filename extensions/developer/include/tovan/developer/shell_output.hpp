#pragma once
// Reading a shell command's output while it runs: every line goes to the run's queue,
// and, when the call listens, the output is streamed to the front end in batches as
// "tovan/developer_shell_output" notifications, bounded in size and rate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::os {
class AsyncPipeReader;
}

namespace tovan::developer {

enum class OutputStream { stdout_stream, stderr_stream };

// Consecutive lines of one stream, in the order they came: a long output travels in a
// few large pieces, not as one string per line.
struct OutputLine {
  OutputStream stream = OutputStream::stdout_stream;
  // The lines joined by line feeds, without the last one's; invalid UTF-8 replaced; a
  // carriage return stays.
  std::string text;
};

inline constexpr const char* shell_output_method = "tovan/developer_shell_output";

// A chunk's stream as written: "stdout" or "stderr".
[[nodiscard]] std::string_view output_stream_name(OutputStream stream);
// A chunk's stream as read: its name, or an object whose one key names it over a null;
// anything else is an error in the unit-variant reader's words.
[[nodiscard]] Result<OutputStream> read_output_stream(const Json& value);

struct ShellOutputNotificationChunk {
  OutputStream stream = OutputStream::stdout_stream;
  std::string output;  // one or more lines, each followed by a line feed
};

struct ShellOutputNotificationParams {
  std::uint64_t sequence = 0;
  std::vector<ShellOutputNotificationChunk> chunks;
  bool truncated = false;
  [[nodiscard]] Json to_json() const;
  // The parameters of a notification; none for another method or a shape that does not
  // read (a chunk without a known stream or a text output, a missing member).
  [[nodiscard]] static std::optional<ShellOutputNotificationParams> from_notification(const mcp::Notification& n);
};

namespace shell_output_limits {
inline constexpr std::size_t read_buffer = 8192;
inline constexpr std::uint64_t tick_ms = 150;
inline constexpr std::uint64_t flush_bytes = 16384;
inline constexpr std::uint64_t stream_cap_bytes = 262144;
}  // namespace shell_output_limits

// Reads both pipes to their ends. Lines go to `lines` (dropped once it is closed), the
// lines of one stream read at once together;
// notifications are offered to `notifications` without waiting (dropped when its queue
// is full). The first read error ends it, after the last batch was sent.
async::Task<Result<void>> collect_output(os::AsyncPipeReader stdout_pipe, os::AsyncPipeReader stderr_pipe,
                                         async::Sender<OutputLine> lines,
                                         std::optional<async::Sender<mcp::Notification>> notifications);

}  // namespace tovan::developer
