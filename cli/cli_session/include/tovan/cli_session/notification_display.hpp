#pragma once
// The live indicator area of one reply on standard error: progress bars for MCP progress
// notifications, one spinner line for log texts and the last lines of a running shell
// command. Every other output of the reply hides it first, so the two never interleave.
// It is drawn only when standard error is a terminal and redrawn when something changes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tovan/developer/shell_output.hpp>

namespace tovan::cli_session {

// How many progress bars one reply shows; a server that opens more gets one line saying
// so. A bar's message is cut to kMaxProgressMessageChars characters.
inline constexpr std::size_t kMaxProgressBars = 8;
inline constexpr std::size_t kMaxProgressMessageChars = 200;

class McpNotificationDisplay {
public:
  using Clock = std::chrono::steady_clock;

  struct Bar {
    std::optional<std::uint64_t> length;  // none: a spinner without length
    std::uint64_t position = 0;
    std::string message;
    Clock::time_point started = Clock::now();
    bool ticking = true;
  };

  McpNotificationDisplay() = default;
  McpNotificationDisplay(const McpNotificationDisplay&) = delete;
  McpNotificationDisplay& operator=(const McpNotificationDisplay&) = delete;
  ~McpNotificationDisplay();

  // Shows the text on the spinner line, made on first use.
  void log(std::string text);
  // The bar of a progress token: made on its first report, with length total × 100 (a
  // spinner without a total), then moved to progress × 100. Past kMaxProgressBars tokens,
  // reports of new ones are only counted as more.
  void progress(const std::string& token, double progress, std::optional<double> total,
                const std::optional<std::string>& message);
  // Stops the ticking, forgets the shell-output lines and takes the area off the
  // terminal; bars and the spinner stay for the next draw.
  void hide();

  // The shell-output lines shown on the spinner line, at most three.
  std::deque<std::string>& lines() { return lines_; }

  [[nodiscard]] const std::map<std::string, Bar>& bars() const { return bars_; }
  // Whether reports of tokens past the bound came in.
  [[nodiscard]] bool more_progress() const { return more_progress_; }
  [[nodiscard]] const std::optional<std::string>& spinner() const { return spinner_; }
  [[nodiscard]] bool spinner_ticking() const { return spinner_ticking_; }

private:
  void draw();
  void clear();

  std::map<std::string, Bar> bars_;
  std::vector<std::string> bar_order_;
  bool more_progress_ = false;
  std::optional<std::string> spinner_;
  bool spinner_ticking_ = false;
  std::deque<std::string> lines_;
  std::size_t drawn_lines_ = 0;
  std::size_t frame_ = 0;
};

// The last `count` lines of the chunks, newest first (lines split at line feeds, a
// carriage return before the feed dropped), each cleaned for the terminal and cut to
// `width` characters.
std::vector<std::pair<developer::OutputStream, std::string>> tail_lines(
    const std::vector<developer::ShellOutputNotificationChunk>& chunks, std::size_t count, std::size_t width);

// A paragraph on standard output: yellow and dim on a terminal, plain with one more line
// break otherwise.
void print_notice(std::string_view text);

}  // namespace tovan::cli_session
