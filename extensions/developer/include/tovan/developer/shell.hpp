#pragma once
// The shell tool: runs the model's command line in a child shell under a time-out and
// the call's cancellation, and answers with its output (a tail of long output, the rest
// saved to the extension's temporary folder) and a structured ShellOutput.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/json/node.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::developer {

struct ShellParams {
  std::string command;
  std::optional<std::uint64_t> timeout_secs;
  static json::Result<ShellParams> from_json(const json::Node& node);
};

struct ShellOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  bool output_truncated = false;
  std::optional<std::string> output_collection_error;
  [[nodiscard]] Json to_json() const;
};

// Shared by the shell calls of one client: a counter of finished collections and the
// folder that long outputs are saved to, removed with the store, or as the process ends
// when it ends without running destructors.
class ShellOutputStore {
public:
  explicit ShellOutputStore(os::TempFolder folder);
  ~ShellOutputStore();
  ShellOutputStore(const ShellOutputStore&) = delete;
  ShellOutputStore& operator=(const ShellOutputStore&) = delete;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  // The file slot of the next collection: the old counter modulo 8.
  [[nodiscard]] std::uint64_t take_slot() { return counter_.fetch_add(1) % 8; }

private:
  std::atomic<std::uint64_t> counter_{0};
  os::TempFolder folder_;
};

struct RenderedOutput {
  std::string text;
  std::optional<std::filesystem::path> saved_path;
  std::string notice;
};

namespace shell_limits {
inline constexpr std::uint64_t default_timeout_secs = 300;
inline constexpr std::size_t max_lines = 2000;
inline constexpr std::size_t max_bytes = 50000;
inline constexpr std::size_t tail_lines = 50;
inline constexpr std::size_t tail_bytes = 10000;
}  // namespace shell_limits

// TOVAN_SHELL exactly as set, else the system shell "/bin/sh".
[[nodiscard]] std::string shell_program();
// The lower-cased file stem of the program ("cmd" when there is none).
[[nodiscard]] std::string shell_display_name(std::string_view program);

// The text unchanged within the limits, else its tail with the whole text saved to
// folder/file_name; the error text when saving fails.
[[nodiscard]] std::expected<RenderedOutput, std::string> render_output(std::string_view text,
                                                                       std::string_view file_name,
                                                                       const std::filesystem::path& folder);

// One text item with the message, is_error set, and a ShellOutput with the message as stderr.
[[nodiscard]] mcp::CallToolResult shell_error_result(std::string message);

struct ShellCall {
  std::optional<std::string> session_id;
  std::optional<std::filesystem::path> working_dir;
  async::CancellationToken cancel;
  std::optional<async::Sender<mcp::Notification>> notifications;
};

// Never fails as a whole: every failure is an error result.
async::Task<mcp::CallToolResult> run_shell_command(ShellParams params, ShellCall call, ShellOutputStore& store);

}  // namespace tovan::developer
