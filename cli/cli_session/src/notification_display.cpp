/*
 * Keeps a small block of progress bars and one spinner text on stderr and redraws it in place.
 * Both log() and progress() change the stored state and then call draw(), which erases the old
 * block and prints the bars, an overflow row and the spinner. drawn_lines_ ties the steps
 * together: it must equal the rows on screen, with the cursor just below them, so other terminal
 * output should wait until hide() has removed the block. Two free functions serve the callers: one
 * picks the last lines of shell output, the other prints a notice to stdout.
 */
#include "tovan/cli_session/notification_display.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include <fmt/format.h>

#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::cli_session {

namespace {

constexpr std::string_view kTicks[] = {"\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\x9A", "\xE2\xA0\x9B",
                                       "\xE2\xA0\x93", "\xE2\xA0\x92", "\xE2\xA0\x8A", "\xE2\xA0\x89"};
constexpr std::size_t kBarWidth = 40;

// Fixed-point form with two decimals, so 1.5 becomes 150. Negative values and NaN fail the
// comparison and give 0, which avoids converting them to an unsigned type.
std::uint64_t hundredths(double value) {
  const double scaled = std::floor(value * 100.0);
  return scaled > 0 ? static_cast<std::uint64_t>(scaled) : 0;
}

std::string bar_line(const McpNotificationDisplay::Bar& bar, std::string_view tick) {
  // Without a total there is nothing to measure against, so the row has the tick and message but
  // no numbers.
  if (!bar.length) {
    return fmt::format("{} {}", tick, bar.message);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(McpNotificationDisplay::Clock::now() - bar.started).count();
  const std::uint64_t length = *bar.length;
  // Clamping the position keeps the fill within the bar: 50 of 200 fills 50 * 40 / 200 = 10 cells,
  // and 250 of 200 fills all 40. A length of zero is drawn full, which also avoids dividing by it.
  const std::size_t filled =
      length == 0 ? kBarWidth : static_cast<std::size_t>(std::min(bar.position, length) * kBarWidth / length);
  std::string drawn;
  for (std::size_t i = 0; i < kBarWidth; ++i) drawn += i < filled ? "\xE2\x96\x88" : "\xE2\x96\x91";
  // The counter shows the position unclamped and in hundredths, like the length. An elapsed 3725
  // seconds reads 01:02:05.
  return fmt::format("[{:02}:{:02}:{:02}] {} {:>3}/{:<3} {}", elapsed / 3600, elapsed / 60 % 60, elapsed % 60, drawn,
                     bar.position, length, bar.message);
}

// Each line of a server's text cut to the row that follows the tick. Lines we styled
// ourselves (shell output) carry their escapes and were cut to the width already.
std::string fit_lines(std::string_view text, std::optional<unsigned> width) {
  // Tiny or unknown widths leave the text uncut, which also keeps the subtraction below from
  // wrapping.
  if (!width || *width <= 4) return std::string(text);
  std::string out;
  // The condition admits start == size, so a text ending in a newline still yields its last empty
  // line. The newline count must survive, because draw() counts rows from the uncut text.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    // Cutting inside an escape sequence could leave the style switched on, so such lines are
    // copied whole. For others, a width of 80 leaves 77 columns after the tick and space, with one
    // to spare.
    out += line.find('\x1b') == std::string_view::npos ? session::truncate_with_ellipsis(line, *width - 3) : std::string(line);
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

McpNotificationDisplay::~McpNotificationDisplay() { clear(); }

// Replaces the previous spinner text rather than adding to it.
void McpNotificationDisplay::log(std::string text) {
  spinner_ = std::move(text);
  spinner_ticking_ = true;
  draw();
}

void McpNotificationDisplay::progress(const std::string& token, double progress, std::optional<double> total,
                                      const std::optional<std::string>& message) {
  // The limit applies to new tokens; bars that already exist keep updating. A refused token turns
  // on the overflow row instead.
  if (!bars_.contains(token) && bars_.size() >= kMaxProgressBars) {
    more_progress_ = true;
    draw();
    return;
  }
  // A token enters bar_order_ just once, when its bar is made, so rows stay in order of first
  // appearance and draw() can look each one up. The length is also fixed at that moment.
  auto [it, made] = bars_.try_emplace(token);
  if (made) {
    bar_order_.push_back(token);
    if (total) {
      it->second.length = hundredths(*total);
    }
  }
  it->second.position = hundredths(progress);
  it->second.ticking = true;
  // An update without a message keeps the one shown before.
  if (message) {
    // An extension's text: its control characters shown, never obeyed.
    it->second.message = session::truncate_with_ellipsis(output::clean_display_line(*message), kMaxProgressMessageChars);
  }
  draw();
}

// Takes the block off the screen but keeps the bars and spinner text, so the next draw() brings
// them back. The rolling shell lines are dropped.
void McpNotificationDisplay::hide() {
  for (auto& [token, bar] : bars_) bar.ticking = false;
  spinner_ticking_ = false;
  lines_.clear();
  clear();
}

void McpNotificationDisplay::clear() {
  const output::Console& console = output::console();
  // Resetting the count makes a second call harmless, as there is nothing left to erase.
  if (drawn_lines_ == 0 || !console.err_is_tty) {
    drawn_lines_ = 0;
    return;
  }
  std::ostream& err = *console.err;
  // Moves up one row and erases it, once for each row drawn. This works only if the cursor is
  // still on the line below the block.
  for (std::size_t i = 0; i < drawn_lines_; ++i) {
    err << "\x1b[1A\x1b[2K";
  }
  err << '\r';
  err.flush();
  drawn_lines_ = 0;
}

void McpNotificationDisplay::draw() {
  const output::Console& console = output::console();
  if (!console.err_is_tty) {
    return;
  }
  // Must run before any row is counted, since it uses the old total and leaves it at zero for the
  // additions below.
  clear();
  // The frame advances with each draw, not with time.
  const std::string_view tick = kTicks[frame_++ % std::size(kTicks)];
  std::ostream& err = *console.err;
  // One row a line, or clearing would leave the rows a long line wrapped onto.
  const auto width = console.terminal_width();
  auto fit = [&](std::string line) {
    return width && *width > 4 ? session::truncate_with_ellipsis(line, *width - 1) : line;
  };
  for (const auto& token : bar_order_) {
    err << fit(bar_line(bars_.at(token), tick)) << '\n';
    ++drawn_lines_;
  }
  if (more_progress_) {
    err << fit(fmt::format("{} more progress not shown (at most {} bars)", tick, kMaxProgressBars)) << '\n';
    ++drawn_lines_;
  }
  if (spinner_) {
    std::string line = fmt::format("{} {}", output::err_style(tick, output::Style::Green), fit_lines(*spinner_, width));
    err << line << '\n';
    // A text of "a\nb" takes two rows: one, plus one for its newline.
    drawn_lines_ += 1 + static_cast<std::size_t>(std::count(spinner_->begin(), spinner_->end(), '\n'));
  }
  err.flush();
}

// Walks back from the last chunk until it has count lines, and returns them newest first. For
// chunks "a\nb\n" and "c" with a count of 2 the result is "c", "b". Each line keeps the stream of
// its chunk.
std::vector<std::pair<developer::OutputStream, std::string>> tail_lines(
    const std::vector<developer::ShellOutputNotificationChunk>& chunks, std::size_t count, std::size_t width) {
  std::vector<std::pair<developer::OutputStream, std::string>> out;
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend() && out.size() < count; ++chunk) {
    std::vector<std::string_view> lines;
    std::string_view text = chunk->output;
    std::size_t start = 0;
    // Stopping at the end of the text means a final newline adds no empty line, and an empty chunk
    // adds none at all.
    while (start < text.size()) {
      auto end = text.find('\n', start);
      std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // The carriage return goes only when it is part of a CRLF ending; one at the end of an
      // unfinished line is left for the cleaning step.
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend() && out.size() < count; ++line) {
      out.emplace_back(chunk->stream,
                       session::truncate_with_ellipsis(output::clean_terminal_line(*line), width));
    }
  }
  return out;
}

void print_notice(std::string_view text) {
  const output::Console& console = output::console();
  std::string paragraph = fmt::format("\n{}\n\n", text);
  std::ostream& out = *console.out;
  if (console.out_is_tty) {
    out << output::out_style(paragraph, output::Style::Yellow | output::Style::Dim);
  } else {
    out << paragraph << '\n';
  }
  out.flush();
}

}  // namespace tovan::cli_session
