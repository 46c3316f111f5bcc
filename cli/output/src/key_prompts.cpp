/*
 * Draws interactive prompts on a terminal from raw key presses: a list with optional search and
 * ticks, a text field and a yes or no question. Each prompt opens a screen that holds the raw
 * mode, then loops: draw the block over the last one, wait for a key, change the local state. An
 * answer or a cancel replaces the block with a two-line summary before the prompt returns. Failing
 * to enter raw mode is an error, while Escape, Ctrl+C and a failed or ended read count as an
 * interruption.
 */
#include "tovan/output/key_prompts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>

#include "tovan/base/text.hpp"
#include "tovan/key_decoder/key_decoder.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/terminal.hpp"
#include "tovan/os/terminal_mode.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/base/try.hpp"

namespace tovan::output::keys {
namespace {

using key_decoder::KeyCode;
using key_decoder::KeyEvent;

// How long a lone ESC byte waits for the rest of a sequence before it counts as Escape.
constexpr std::chrono::milliseconds kEscapeWait{30};

// write() may take fewer bytes than given or be interrupted by a signal, so the rest is sent
// again; another failure drops the rest without a report.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string styled(std::string_view text, Style style) { return err_style(text, style); }

// The first `columns` characters of a plain text.
std::string fit(std::string_view text, std::size_t columns) {
  std::string out;
  std::size_t i = 0;
  std::size_t count = 0;
  // Steps over whole code points, so a character of several bytes is not cut in the middle.
  while (i < text.size() && count < columns) {
    const std::size_t start = i;
    (void)base::next_code_point(text, i);
    out.append(text.substr(start, i - start));
    ++count;
  }
  return out;
}

std::size_t length(std::string_view text) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < text.size()) {
    (void)base::next_code_point(text, i);
    ++count;
  }
  return count;
}

void pop_code_point(std::string& text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    // Bytes of the form 10xxxxxx continue a character, so removal goes on to its first byte: for
    // "é" (C3 A9) both bytes go.
    if ((c & 0xC0) != 0x80) return;
  }
}

bool is_cancel(const KeyEvent& e) {
  return e.key.code == KeyCode::Escape || (e.key.code == KeyCode::Char && e.key.ctrl && e.key.ch == U'c');
}

bool is_typed(const KeyEvent& e) { return e.key.code == KeyCode::Char && !e.key.ctrl && !e.key.alt; }

// One prompt's hold on the terminal: raw keys in, the prompt's block redrawn in place.
class Screen {
public:
  Screen(int in, int out) : in_(in), out_(out) {}
  // The cursor is shown again whichever way the prompt ends, and before the raw_ member is
  // destroyed.
  ~Screen() { write_all(out_, "\x1b[?25h"); }

  std::expected<void, PromptError> open() {
    // Whatever the stream-based output still holds comes first.
    if (console().err) console().err->flush();
    if (console().out) console().out->flush();
    auto raw = os::RawTerminalMode::enter(in_);
    if (!raw) return std::unexpected(PromptError{false, raw.error().display()});
    raw_.emplace(std::move(*raw));
    write_all(out_, "\x1b[?25l");
    return {};
  }

  std::size_t width() const {
    const auto w = os::terminal_width_fd(out_, os::process_environment());
    // One column is left free so a full line does not wrap; a wrapped line would take two rows and
    // upset the count that draw() goes back by. Unknown or tiny widths become 79.
    return w && *w > 4 ? *w - 1 : 79;
  }

  std::expected<KeyEvent, PromptError> next() {
    while (queue_.empty()) {
      // Only a decoder in the middle of a sequence gets the short wait; an empty chunk then
      // flushes what it holds, so a lone ESC becomes Escape.
      auto chunk = os::read_available(in_, decoder_.holding() ? kEscapeWait : std::chrono::milliseconds(-1));
      if (!chunk || !*chunk) return std::unexpected(cancelled());  // a failed or ended read cancels
      auto events = (*chunk)->empty() ? decoder_.flush() : decoder_.feed(**chunk);
      queue_.insert(queue_.end(), events.begin(), events.end());
    }
    KeyEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  }

  // Replaces what the prompt drew last with these lines.
  void draw(const std::vector<std::string>& lines) {
    std::string bytes;
    // Terminals commonly take a count of 0 as 1, so the first drawing must not send the move at
    // all.
    if (drawn_ > 0) bytes += "\x1b[" + std::to_string(drawn_) + "A";
    // Clearing to the end of the screen removes rows left over when the new block is shorter.
    bytes += "\r\x1b[J";
    // Each entry must fill exactly one row, since the next drawing goes up by their number. The
    // "\r" returns to the first column even where raw mode leaves a line feed untranslated.
    for (const auto& line : lines) bytes += line + "\r\n";
    drawn_ = lines.size();
    write_all(out_, bytes);
  }

private:
  int in_;
  int out_;
  std::optional<os::RawTerminalMode> raw_;
  key_decoder::KeyDecoder decoder_;
  std::deque<KeyEvent> queue_;
  std::size_t drawn_ = 0;
};

std::string title_line(std::string_view marker, Style style, std::string_view title, std::size_t width) {
  // The marker and two spaces take three columns, so a width of 79 leaves 76 for the title.
  return styled(marker, style) + "  " + fit(title, width > 3 ? width - 3 : width);
}

std::string bar() { return styled("│", Style::Cyan); }
std::string done_bar() { return styled("│", Style::Dim); }

// The last drawing of a prompt: the block shrinks to the title and the answer, which stay on the
// screen.
void finish(Screen& screen, std::string_view title, std::string_view answer, bool cancelled_prompt) {
  const std::size_t w = screen.width();
  std::vector<std::string> lines;
  if (cancelled_prompt) {
    lines.push_back(title_line("■", Style::Red, title, w));
    lines.push_back(done_bar() + "  " + styled("Cancelled", Style::Dim));
  } else {
    lines.push_back(title_line("◇", Style::Green, title, w));
    lines.push_back(done_bar() + "  " + styled(fit(answer, w > 3 ? w - 3 : w), Style::Dim));
  }
  screen.draw(lines);
}

}  // namespace

PromptError cancelled() { return PromptError{true, "operation interrupted"}; }

std::expected<std::vector<std::size_t>, PromptError> KeyTerminal::list(const ListPrompt& prompt) {
  Screen screen(in_, out_);
  TOVAN_TRY_VOID(screen.open());

  // Ticks belong to rows and not to positions in the filtered view, so they survive a change of
  // the search.
  std::vector<bool> ticked(prompt.rows.size(), false);
  for (std::size_t i : prompt.ticked) {
    if (i < ticked.size()) ticked[i] = true;
  }
  std::string query;
  // Gives indexes into prompt.rows, which the drawing and the answer use without a check, so a
  // filter must return valid ones.
  auto shown_for = [&](std::string_view q) {
    if (prompt.filter) return prompt.filter(q);
    std::vector<std::size_t> all(prompt.rows.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  };
  std::vector<std::size_t> shown = shown_for(query);
  std::size_t cursor = 0;  // position in `shown`
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == prompt.initial) cursor = i;
  }
  std::size_t top = 0;
  std::string message;

  auto render = [&] {
    const std::size_t w = screen.width();
    std::vector<std::string> lines;
    lines.push_back(title_line("◆", Style::Cyan, prompt.title, w));
    if (prompt.filter) {
      lines.push_back(bar() + "  " + styled("Search: ", Style::Dim) + fit(query, w > 12 ? w - 12 : w) +
                      styled("█", Style::Dim));
    }
    const std::size_t rows = prompt.max_rows ? std::min(*prompt.max_rows, shown.size()) : shown.size();
    // The window moves just enough to hold the cursor. With 10 rows, 5 of them shown and top at 0,
    // a cursor at 5 gives top = 5 - 5 + 1 = 1; Up from row 0 wraps to 9 and gives top = 5.
    if (cursor < top) top = cursor;
    if (rows > 0 && cursor >= top + rows) top = cursor - rows + 1;
    // rows is at most the size of the view, so the subtraction cannot go below zero.
    if (top + rows > shown.size()) top = shown.size() - rows;
    if (top > 0) lines.push_back(bar() + "  " + styled("…", Style::Dim));
    for (std::size_t r = top; r < top + rows; ++r) {
      const ListRow& row = prompt.rows[shown[r]];
      const bool here = r == cursor;
      std::string mark;
      if (prompt.multi) {
        mark = ticked[shown[r]] ? styled("◼", Style::Green) : styled("◻", Style::Dim);
      } else {
        mark = here ? styled("●", Style::Green) : styled("○", Style::Dim);
      }
      std::size_t room = w > 6 ? w - 6 : w;
      const std::string label = fit(row.label, room);
      std::string line = bar() + "  " + mark + " " + (here ? label : styled(label, Style::Dim));
      room = room > length(label) ? room - length(label) : 0;
      // The 3 columns are the space and the two brackets around the hint: with a width of 79 and a
      // label of 10 characters, 63 remain and the hint gets 60.
      if (here && !row.hint.empty() && room > 4) line += " " + styled("(" + fit(row.hint, room - 3) + ")", Style::Dim);
      lines.push_back(std::move(line));
    }
    if (top + rows < shown.size()) lines.push_back(bar() + "  " + styled("…", Style::Dim));
    if (shown.empty()) lines.push_back(bar() + "  " + styled("No items", Style::Dim));
    if (!message.empty()) lines.push_back(styled("▲  " + message, Style::Yellow));
    lines.push_back(styled("└", Style::Cyan));
    screen.draw(lines);
  };

  while (true) {
    render();
    auto key = screen.next();
    if (!key) {
      finish(screen, prompt.title, {}, true);
      return std::unexpected(key.error());
    }
    if (is_cancel(*key)) {
      finish(screen, prompt.title, {}, true);
      return std::unexpected(cancelled());
    }
    message.clear();
    switch (key->key.code) {
      case KeyCode::Up:
        if (!shown.empty()) cursor = cursor == 0 ? shown.size() - 1 : cursor - 1;
        break;
      case KeyCode::Down:
      case KeyCode::Tab:
        if (!shown.empty()) cursor = cursor + 1 >= shown.size() ? 0 : cursor + 1;
        break;
      case KeyCode::Home:
        cursor = 0;
        break;
      case KeyCode::End:
        if (!shown.empty()) cursor = shown.size() - 1;
        break;
      case KeyCode::Backspace:
        if (prompt.filter && !query.empty()) {
          pop_code_point(query);
          shown = shown_for(query);
          // The view has changed, so the old position could point past its end.
          cursor = 0;
        }
        break;
      case KeyCode::Enter: {
        if (!prompt.multi) {
          if (shown.empty()) {
            message = "No items";
            break;
          }
          finish(screen, prompt.title, prompt.rows[shown[cursor]].label, false);
          return std::vector<std::size_t>{shown[cursor]};
        }
        std::vector<std::size_t> chosen;
        std::string labels;
        // Walks all rows and not the view, so ticked rows hidden by the search are returned too,
        // in row order.
        for (std::size_t i = 0; i < ticked.size(); ++i) {
          if (!ticked[i]) continue;
          chosen.push_back(i);
          labels += (labels.empty() ? "" : ", ") + prompt.rows[i].label;
        }
        if (chosen.empty() && prompt.required) {
          message = "Input required";
          break;
        }
        finish(screen, prompt.title, labels.empty() ? "none" : labels, false);
        return chosen;
      }
      case KeyCode::Char:
        // In a list with ticks, Space toggles the row even during a search, so it cannot be typed
        // into the query; in a single-choice list it can.
        if (prompt.multi && key->key.ch == U' ' && !key->key.ctrl) {
          if (!shown.empty()) ticked[shown[cursor]] = !ticked[shown[cursor]];
        } else if (prompt.filter && is_typed(*key)) {
          base::append_utf8(query, key->key.ch);
          shown = shown_for(query);
          cursor = 0;
        } else if (!prompt.filter && key->key.ch == U'k' && !key->key.ctrl) {
          // Without a search, j and k move the cursor; with one they are letters of the query.
          if (!shown.empty()) cursor = cursor == 0 ? shown.size() - 1 : cursor - 1;
        } else if (!prompt.filter && key->key.ch == U'j' && !key->key.ctrl) {
          if (!shown.empty()) cursor = cursor + 1 >= shown.size() ? 0 : cursor + 1;
        }
        break;
      case KeyCode::Paste:
        if (prompt.filter) {
          for (char c : key->paste) {
            // Line breaks would split the one-row search field and upset the redraw.
            if (c != '\r' && c != '\n') query += c;
          }
          shown = shown_for(query);
          cursor = 0;
        }
        break;
      default:
        break;
    }
  }
}

std::expected<std::string, PromptError> KeyTerminal::text(const TextEntry& entry) {
  Screen screen(in_, out_);
  TOVAN_TRY_VOID(screen.open());
  const std::optional<std::string> placeholder =
      entry.placeholder ? entry.placeholder
                        : (entry.default_answer ? std::optional(*entry.default_answer + " (default)") : std::nullopt);
  std::string value;
  std::string message;
  auto shown_value = [&] {
    if (!entry.mask) return value;
    std::string masked;
    // One mask for each character and not for each byte, so "é" shows as one.
    for (std::size_t i = 0, n = length(value); i < n; ++i) masked += *entry.mask;
    return masked;
  };
  while (true) {
    const std::size_t w = screen.width();
    std::vector<std::string> lines;
    lines.push_back(title_line("◆", Style::Cyan, entry.title, w));
    std::string field = shown_value();
    // The end of a long value stays in view.
    const std::size_t room = w > 5 ? w - 5 : w;
    if (const std::size_t n = length(field); n > room) {
      std::size_t i = 0;
      // Skips whole characters from the left: with room for 74 and 80 typed, the first 6 go.
      for (std::size_t skip = n - room; skip > 0; --skip) (void)base::next_code_point(field, i);
      field = field.substr(i);
    }
    if (value.empty() && placeholder) {
      lines.push_back(bar() + "  " + styled("█", Style::Dim) + styled(fit(*placeholder, room), Style::Dim));
    } else {
      lines.push_back(bar() + "  " + field + styled("█", Style::Dim));
    }
    if (!message.empty()) lines.push_back(styled("▲  " + message, Style::Yellow));
    lines.push_back(styled("└", Style::Cyan));
    screen.draw(lines);

    auto key = screen.next();
    if (!key) {
      finish(screen, entry.title, {}, true);
      return std::unexpected(key.error());
    }
    if (is_cancel(*key)) {
      finish(screen, entry.title, {}, true);
      return std::unexpected(cancelled());
    }
    message.clear();
    if (key->key.code == KeyCode::Enter) {
      std::string answer = value;
      // The default goes before the required check, so an empty reply is refused only when there
      // is no default; validate then sees the default just as it sees typed text.
      if (answer.empty() && entry.default_answer) {
        answer = *entry.default_answer;
      } else if (answer.empty() && entry.required) {
        message = "Input required";
        continue;
      }
      if (entry.validate) {
        if (auto refused = entry.validate(answer)) {
          message = *refused;
          // The typed value stays, so the user can correct it with the message shown below.
          continue;
        }
      }
      if (entry.mask) {
        std::string masked;
        // The summary stays on the screen after the prompt, so a masked answer has to be masked
        // there too.
        for (std::size_t i = 0, n = length(answer); i < n; ++i) masked += *entry.mask;
        finish(screen, entry.title, masked, false);
      } else {
        finish(screen, entry.title, answer, false);
      }
      return answer;
    }
    if (key->key.code == KeyCode::Backspace) {
      pop_code_point(value);
    } else if (key->key.code == KeyCode::Char && key->key.ctrl && key->key.ch == U'u') {
      value.clear();
    } else if (is_typed(*key)) {
      base::append_utf8(value, key->key.ch);
    } else if (key->key.code == KeyCode::Paste) {
      for (char c : key->paste) {
        if (c != '\r' && c != '\n') value += c;
      }
    }
  }
}

std::expected<bool, PromptError> KeyTerminal::confirm(std::string_view title, bool initial_yes) {
  Screen screen(in_, out_);
  TOVAN_TRY_VOID(screen.open());
  bool yes = initial_yes;
  while (true) {
    std::vector<std::string> lines;
    lines.push_back(title_line("◆", Style::Cyan, title, screen.width()));
    lines.push_back(bar() + "  " + (yes ? styled("●", Style::Green) + " Yes" : styled("○ Yes", Style::Dim)) + " / " +
                    (yes ? styled("○ No", Style::Dim) : styled("●", Style::Green) + " No"));
    lines.push_back(styled("└", Style::Cyan));
    screen.draw(lines);
    auto key = screen.next();
    if (!key || is_cancel(*key)) {
      finish(screen, title, {}, true);
      // key holds an error only when the read failed; a cancel key arrives as a normal event and
      // needs its own error made here.
      return std::unexpected(key ? cancelled() : key.error());
    }
    switch (key->key.code) {
      case KeyCode::Left:
      case KeyCode::Right:
      case KeyCode::Up:
      case KeyCode::Down:
      case KeyCode::Tab:
        yes = !yes;
        break;
      case KeyCode::Enter:
        finish(screen, title, yes ? "Yes" : "No", false);
        return yes;
      case KeyCode::Char:
        // y and n answer at once, without Enter and whatever choice is marked.
        if (!key->key.ctrl && (key->key.ch == U'y' || key->key.ch == U'Y')) {
          finish(screen, title, "Yes", false);
          return true;
        }
        if (!key->key.ctrl && (key->key.ch == U'n' || key->key.ch == U'N')) {
          finish(screen, title, "No", false);
          return false;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace tovan::output::keys
