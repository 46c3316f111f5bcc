/*
 * Prints the short status lines of a session: the opening banner, the mode, errors, prompt
 * details, results of adding extensions and the context usage bar. Each function writes straight
 * to the console and keeps no state between calls. The banner and errors can go to either stream
 * and take the matching style function, since colour is decided per stream. Text from prompts and
 * folder names is cleaned before it is styled, so the cleaning does not touch the escape codes
 * that the styling adds.
 */
#include "tovan/output/session_lines.hpp"

#include <cmath>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"

namespace tovan::output {
namespace {

// One string for each of the three banner lines, so a change in height needs a matching change in
// display_session_info.
constexpr std::string_view kDrawing[] = {"  ▄▀▀▀▄  ", " █ ◉ █ ", " ▀▄▄▀ "};

// Drops the C0 controls, DEL and the C1 controls (127 to 159) and copies every other character
// with its original bytes. It serves the window title, where a BEL or ESC in a folder name would
// end the title sequence early.
std::string without_controls(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(text, i);
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    out.append(text, start, i - start);
  }
  return out;
}

std::uint64_t rounded_percent(double value) {
  const double r = std::round(value);
  // Written as a negated test so that NaN also gives 0, as do negative values; casting either to
  // an unsigned type would be undefined.
  if (!(r > 0)) return 0;
  return static_cast<std::uint64_t>(r);
}

}  // namespace

// Prints the three-line banner, preceded at a terminal by a window title that names the current
// folder. `resume` outranks the session id: with it the status is "resuming", otherwise an id
// gives "new session" and no id gives "ephemeral".
void display_session_info(bool resume, std::string_view provider, std::string_view model,
                          const std::optional<std::string>& session_id, Channel channel) {
  const bool to_err = channel == Channel::Err;
  auto& out = to_err ? *console().err : *console().out;
  auto styled = [to_err](std::string_view text, Style style) {
    return to_err ? err_style(text, style) : out_style(text, style);
  };
  // With an error code, a current folder that was deleted or cannot be read does not throw: the
  // title goes without a name and the banner says "unknown".
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // The title is an escape sequence, so it is sent only when the chosen stream is a terminal; a
  // pipe or file would get it as stray bytes.
  if (to_err ? console().err_is_tty : console().out_is_tty) {
    std::string folder;
    // The root folder has no filename, which leaves the title with the mark alone. The bytes are
    // made valid UTF-8 first because without_controls reads them as code points.
    if (!ec && !cwd.filename().empty()) folder = without_controls(base::to_valid_utf8(cwd.filename().native()));
    out << "\x1b]0;✦ " << folder << '\a';
    out.flush();
  }
  // A folder's name may hold any byte but the slash; it is shown, never run.
  const std::string working = ec ? std::string("unknown") : clean_display_line(base::to_valid_utf8(cwd.native()));
  const std::string_view status = resume ? "resuming" : (session_id ? "new session" : "ephemeral");
  out << '\n';
  out << fmt::format("  {}  {} {} {} {} {}\n", styled(kDrawing[0], Style::White), styled("●", Style::Green),
                     styled(status, Style::Dim), styled("·", Style::Dim), styled(provider, Style::Dim),
                     styled(model, Style::Cyan));
  if (session_id) {
    out << fmt::format("  {}  {} {} {}\n", styled(kDrawing[1], Style::White), styled(" ", Style::Dim),
                       styled(*session_id, Style::Dim), styled(fmt::format("· {}", working), Style::Dim));
  } else {
    // No id to show, so the folder takes its place on this line, without the dot that would
    // separate the two.
    out << fmt::format("  {}  {} {}\n", styled(kDrawing[1], Style::White), styled(" ", Style::Dim),
                       styled(fmt::format("  {}", working), Style::Dim));
  }
  out << fmt::format("  {}  {}\n", styled(kDrawing[2], Style::White), styled("   tovan is ready", Style::White));
}

void display_mode(std::string_view text) {
  *console().out << fmt::format("\n{} {}\n", out_style("mode:", Style::Cyan), text);
}

void render_error(std::string_view message, Channel channel) {
  if (channel == Channel::Err) {
    *console().err << fmt::format("\n  {} {}\n\n", err_style("error:", Style::Red | Style::Bold), message);
    return;
  }
  *console().out << fmt::format("\n  {} {}\n\n", out_style("error:", Style::Red | Style::Bold), message);
}

void render_prompt_info(const PromptInfo& info) {
  auto& out = *console().out;
  out << '\n';
  // The names and descriptions are the extension's text: shown with their controls visible.
  if (info.extension) {
    out << fmt::format(" {}: {}\n", out_style("Extension", Style::Cyan), clean_display_line(*info.extension));
  }
  // Cleaned first and styled second; the other way round, the style's own escape codes would be
  // made visible as text.
  out << fmt::format(" Prompt: {}\n", out_style(clean_display_line(info.name), Style::Cyan | Style::Bold));
  if (info.description) out << fmt::format("\n {}\n", clean_display_text(*info.description));
  if (info.arguments) {
    out << "\n Arguments:\n";
    for (const auto& arg : *info.arguments) {
      // An argument that does not say whether it is required counts as optional.
      const std::string need = arg.required.value_or(false) ? out_style("(required)", Style::Bold)
                                                            : out_style("(optional)", Style::Dim);
      out << fmt::format("  {} {} {}\n", out_style(clean_display_line(arg.name), Style::Cyan), need,
                         clean_display_line(arg.description.value_or("")));
    }
  }
  out << '\n';
}

void render_extension_added(std::string_view name) {
  *console().out << '\n'
                 << fmt::format("  {} extension `{}`\n", out_style("added", Style::Green), out_style(name, Style::Cyan))
                 << '\n';
}

void render_builtin_added(std::string_view names) {
  *console().out << '\n'
                 << fmt::format("  {} builtin{}: {}\n", out_style("added", Style::Green),
                                names.find(',') != std::string_view::npos ? "s" : "", out_style(names, Style::Cyan))
                 << '\n';
}

namespace {

// "failed to add <what>", then the cause dimmed, each set apart by a blank line.
void render_add_failed(std::string_view what, std::string_view error) {
  *console().out << '\n'
                 << fmt::format("  {} to add {}\n", out_style("failed", Style::Red), what) << '\n'
                 << fmt::format("{}\n", out_style(error, Style::Dim)) << '\n';
  // Pushes the failure out at once instead of leaving it in the stream's buffer.
  console().out->flush();
}

}  // namespace

void render_extension_failed(std::string_view name, std::string_view error) {
  // Just the name is red: the styling is applied to that part before the text is put into the
  // sentence.
  render_add_failed(fmt::format("extension {}", out_style(name, Style::Red)), error);
}

void render_builtin_failed(std::string_view names, std::string_view error) {
  // A comma is taken as the sign of several names: "a,b" gives "builtins: a,b" and "a" gives
  // "builtin: a".
  render_add_failed(fmt::format("builtin{}: {}", names.find(',') != std::string_view::npos ? "s" : "",
                                out_style(names, Style::Red)),
                    error);
}

// Draws a bar of 20 cells with the percentage and both counts. For 62000 of 200000 the share is
// 31%, and 31 / 100 * 20 = 6.2 rounds to 6 filled cells, followed by "31%" and "62k/200k".
void display_context_usage(std::uint64_t used, std::uint64_t limit) {
  auto& out = *console().out;
  // A limit of 0 would make the division below meaningless, so it gets a line of its own.
  if (limit == 0) {
    out << fmt::format("  {}\n", out_style("context usage unavailable (context limit is 0)", Style::Dim));
    return;
  }
  // Usage above the limit is held at 100, which also keeps the filled part within the 20 cells.
  // The counts printed beside the bar are not capped.
  const std::uint64_t percent =
      std::min<std::uint64_t>(rounded_percent(static_cast<double>(used) / static_cast<double>(limit) * 100.0), 100);
  // Worked out from the rounded percentage, so the bar and the number agree: 2% gives 0.4 and no
  // cell, 3% gives 0.6 and one cell.
  const std::uint64_t filled = rounded_percent(static_cast<double>(percent) / 100.0 * 20.0);
  std::string bar;
  for (std::uint64_t i = 0; i < 20; ++i) bar += i < filled ? "━" : "╌";
  // Green up to 49, yellow from 50 to 84, red from 85.
  const Style style = percent <= 49 ? (Style::Green | Style::Dim) : percent <= 84 ? Style::Yellow : Style::Red;
  out << fmt::format("  {} {} {}\n", out_style(bar, style), out_style(fmt::format("{}%", percent), Style::Dim),
                     out_style(fmt::format("{}/{}", format_token_count(used), format_token_count(limit)), Style::Dim));
}

// Shortens a count for display: 999 stays "999", 12345 becomes "12k" and 1234567 becomes "1.2M".
std::string format_token_count(std::uint64_t count) {
  if (count < 1000) return std::to_string(count);
  if (count < 1000000) return fmt::format("{:.0f}k", static_cast<double>(count) / 1000.0);
  return fmt::format("{:.1f}M", static_cast<double>(count) / 1000000.0);
}

}  // namespace tovan::output
