/*
 * Edits one line at a terminal, repainting it after each key. read_line switches the terminal to
 * raw mode, calls begin to reset the state, and feeds decoded key events to on_event until one
 * yields an outcome. on_event offers a key to the bindings first and then to the built-in keys,
 * which change buffer_ and cursor_, a byte offset into it. redraw and finish_line then add text to
 * output_, which read_line writes out. Both rely on rows_above_cursor_ and on the terminal's
 * cursor still standing where the last paint left it.
 */
#include "tovan/input/line_editor.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tovan/async/console_interrupt.hpp"
#include "tovan/base/text.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/terminal.hpp"
#include "tovan/os/terminal_mode.hpp"
#include "tovan/output/style.hpp"

namespace tovan::input {

namespace {

using Kind = key_decoder::EditCommand::Kind;

constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
constexpr std::string_view kBracketedPasteOff = "\x1b[?2004l";

// A UTF-8 continuation byte has the bits 10xxxxxx. For "é", the bytes C3 A9, the mask leaves C0
// for the first and 80 for the second, so only A9 counts as one.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the terminal's cursor stands after writing the text from the start of a row: the
// row below the first and the column. With a width, long lines wrap; a column equal to the
// width is the terminal's pending wrap (the next character goes to the next row).
struct ScreenPosition {
  std::size_t row = 0;
  std::size_t column = 0;
};
ScreenPosition position_after(std::string_view text, std::size_t width) {
  ScreenPosition at;
  std::size_t start = 0;
  while (true) {
    const auto brk = text.find('\n', start);
    const auto piece = text.substr(start, brk == std::string_view::npos ? std::string_view::npos : brk - start);
    at.column += output::display_width(piece);
    // The test is strict, so that a full row keeps its pending wrap. With a width of 80, 80
    // columns stay at row 0, column 80, while 200 columns go to 120, then 40, and end at row 2,
    // column 40. A width of 0 turns wrapping off.
    while (width > 0 && at.column > width) {
      at.column -= width;
      ++at.row;
    }
    if (brk == std::string_view::npos) return at;
    ++at.row;
    at.column = 0;
    start = brk + 1;
  }
}

// The text with line breaks as the terminal wants them in raw mode.
std::string terminal_lines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The bytes typed before raw mode began. The terminal was in line mode then, where each
// Enter arrived as a line feed: it becomes the carriage return a raw terminal sends, or
// the editor would read it as Ctrl+J and insert a newline.
Result<std::string> typed_ahead(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    // Asks for no more than the bytes still missing, so that what is typed in raw mode stays
    // unread for the main loop.
    const auto n = ::read(fd, bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error(fmt::format("Failed to read input: {}", std::strerror(errno))));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  std::replace(bytes.begin(), bytes.end(), '\n', '\r');
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Cuts the first replacement down to what each next one shares with it: "start" and "status" leave
// "sta". The list must not be empty, because front() is read before the loop.
std::string common_prefix(const std::vector<CompletionCandidate>& candidates) {
  std::string prefix = candidates.front().replacement;
  for (const auto& c : candidates) {
    std::size_t n = 0;
    while (n < prefix.size() && n < c.replacement.size() && prefix[n] == c.replacement[n]) ++n;
    prefix.resize(n);
  }
  while (!prefix.empty() && is_continuation(prefix.back())) prefix.pop_back();
  return prefix;
}

}  // namespace

LineEditor::LineEditor() = default;

void LineEditor::set_helper(std::shared_ptr<PromptHelper> helper) {
  helper_ = std::move(helper);
  if (!helper_) {
    completer_ = nullptr;
    hinter_ = nullptr;
    return;
  }
  // The closures hold a plain pointer, so helper_ must keep owning this object for as long as they
  // can be called.
  completer_ = [h = helper_.get()](std::string_view line, std::size_t cursor) { return h->complete(line, cursor); };
  hinter_ = [h = helper_.get()](std::string_view line, std::size_t cursor) { return h->hint(line, cursor); };
}

void LineEditor::add_history_entry(std::string entry) { history_.add(std::move(entry)); }

void LineEditor::begin(std::string prompt) {
  prompt_ = std::move(prompt);
  buffer_.clear();
  cursor_ = 0;
  rows_above_cursor_ = 0;
  // An index equal to the number of entries stands for the line being typed, not for an entry.
  history_index_ = history_.entries().size();
  typed_line_.clear();
  cycle_.reset();
  vi_insert_ = true;
  redraw();
}

// Steps back one whole UTF-8 character. In "aé", three bytes long, 3 goes to 2, which is a
// continuation byte, and then to 1. Offset 0 stays.
std::size_t LineEditor::previous_boundary(std::size_t at) const {
  if (at == 0) return 0;
  --at;
  while (at > 0 && is_continuation(buffer_[at])) --at;
  return at;
}

std::size_t LineEditor::next_boundary(std::size_t at) const {
  if (at >= buffer_.size()) return buffer_.size();
  ++at;
  while (at < buffer_.size() && is_continuation(buffer_[at])) ++at;
  return at;
}

void LineEditor::insert(std::string_view text) {
  buffer_.insert(cursor_, text);
  cursor_ += text.size();
}

// An empty range does nothing, so callers can pass equal offsets at either end of the line. The
// cursor lands at the start of the gap, which suits deleting on either side of it.
void LineEditor::delete_range(std::size_t from, std::size_t to) {
  if (from >= to) return;
  buffer_.erase(from, to - from);
  cursor_ = from;
}

// An outcome ends the read; without one the line is repainted and reading goes on. The order of
// the tests matters: an open listing question takes the key before bindings or editing can see it.
std::optional<ReadOutcome> LineEditor::on_event(const key_decoder::KeyEvent& event) {
  const key_decoder::Key& key = event.key;
  if (cycle_ && cycle_->asking) {
    // The answer to the listing question is consumed; only "y" lists.
    cycle_->asking = false;
    cycle_->listed = key.code == key_decoder::KeyCode::Char && (key.ch == U'y' || key.ch == U'Y') && !key.ctrl && !key.alt;
    if (!cycle_->listed) cycle_.reset();
    redraw();
    return std::nullopt;
  }
  // A cycle keeps a byte offset into the buffer, which might no longer fit once another key has
  // edited the line.
  if (key.code != key_decoder::KeyCode::Tab) cycle_.reset();
  std::optional<ReadOutcome> outcome;
  if (key.code == key_decoder::KeyCode::Paste) {
    if (paste_handler_) {
      outcome = apply(paste_handler_(event.paste));
    } else {
      insert(event.paste);
    }
  } else if (auto command = bindings_.handle(key, {.line = buffer_, .cursor = cursor_})) {
    outcome = apply(*command);
  } else if (mode_ == EditMode::Vi && !vi_insert_) {
    outcome = vi_normal_key(key);
  } else {
    outcome = default_key(key);
  }
  if (outcome) {
    finish_line();
  } else {
    redraw();
  }
  return outcome;
}

std::optional<ReadOutcome> LineEditor::apply(const key_decoder::EditCommand& command) {
  switch (command.kind) {
    case Kind::Noop:
    case Kind::Redraw:
      return std::nullopt;
    case Kind::Insert:
      insert(command.text);
      return std::nullopt;
    case Kind::Submit:
      // A copy is returned, not a move, because finish_line still draws buffer_ afterwards.
      return ReadOutcome{.kind = ReadOutcome::Kind::Line, .line = buffer_};
    case Kind::ClearLine:
      buffer_.clear();
      cursor_ = 0;
      return std::nullopt;
    case Kind::Interrupt:
      return ReadOutcome{.kind = ReadOutcome::Kind::Interrupted, .line = {}};
  }
  return std::nullopt;
}

std::optional<ReadOutcome> LineEditor::default_key(const key_decoder::Key& key) {
  if (key.code == key_decoder::KeyCode::Char && !key.ctrl && !key.alt) {
    std::string text;
    base::append_utf8(text, key.ch);
    insert(text);
    return std::nullopt;
  }
  if (key.code == key_decoder::KeyCode::Char && key.ctrl) {
    switch (key.ch) {
      case U'a': move_to(0); break;
      case U'e': move_to(buffer_.size()); break;
      case U'b': move_to(previous_boundary(cursor_)); break;
      case U'f': move_to(next_boundary(cursor_)); break;
      case U'k': buffer_.erase(cursor_); break;
      case U'u': delete_range(0, cursor_); break;
      // Spaces before the cursor go first, then the word: with the cursor at the end of "git add
      // ", from goes 9, 7, 4 and "git " is left. Only the space ends a word, not a tab or a line
      // break.
      case U'w': {
        std::size_t from = cursor_;
        while (from > 0 && buffer_[from - 1] == ' ') --from;
        while (from > 0 && buffer_[from - 1] != ' ') --from;
        delete_range(from, cursor_);
        break;
      }
      case U'd':
        if (buffer_.empty()) return ReadOutcome{.kind = ReadOutcome::Kind::EndOfInput, .line = {}};
        delete_range(cursor_, next_boundary(cursor_));
        break;
      case U'c': return ReadOutcome{.kind = ReadOutcome::Kind::Interrupted, .line = {}};
      case U'j':
      case U'm': return ReadOutcome{.kind = ReadOutcome::Kind::Line, .line = buffer_};
      case U'p': history_step(-1); break;
      case U'n': history_step(1); break;
      default: break;
    }
    return std::nullopt;
  }
  switch (key.code) {
    case key_decoder::KeyCode::Enter: return ReadOutcome{.kind = ReadOutcome::Kind::Line, .line = buffer_};
    case key_decoder::KeyCode::Tab: complete(); break;
    case key_decoder::KeyCode::Backspace: delete_range(previous_boundary(cursor_), cursor_); break;
    case key_decoder::KeyCode::Delete: delete_range(cursor_, next_boundary(cursor_)); break;
    case key_decoder::KeyCode::Left: move_to(previous_boundary(cursor_)); break;
    case key_decoder::KeyCode::Right: move_to(next_boundary(cursor_)); break;
    case key_decoder::KeyCode::Home: move_to(0); break;
    case key_decoder::KeyCode::End: move_to(buffer_.size()); break;
    case key_decoder::KeyCode::Up: history_step(-1); break;
    case key_decoder::KeyCode::Down: history_step(1); break;
    case key_decoder::KeyCode::Escape:
      if (mode_ == EditMode::Vi) {
        vi_insert_ = false;
        move_to(previous_boundary(cursor_));
      }
      break;
    default: break;
  }
  return std::nullopt;
}

// Plain characters are commands here and unknown ones are ignored. Other keys go to default_key,
// so Enter, the arrows and the Ctrl keys work as in the insert state.
std::optional<ReadOutcome> LineEditor::vi_normal_key(const key_decoder::Key& key) {
  if (key.code != key_decoder::KeyCode::Char || key.ctrl || key.alt) return default_key(key);
  switch (key.ch) {
    case U'h': move_to(previous_boundary(cursor_)); break;
    case U'l':
      // Stops on the last character and not after it: in "abc", offset 2 would lead to 3, the
      // size, so it stays.
      if (next_boundary(cursor_) < buffer_.size()) move_to(next_boundary(cursor_));
      break;
    case U'0': move_to(0); break;
    case U'$': move_to(buffer_.empty() ? 0 : previous_boundary(buffer_.size())); break;
    case U'x':
      delete_range(cursor_, next_boundary(cursor_));
      if (cursor_ >= buffer_.size()) move_to(previous_boundary(buffer_.size()));
      break;
    case U'i': vi_insert_ = true; break;
    case U'a':
      vi_insert_ = true;
      move_to(next_boundary(cursor_));
      break;
    case U'A':
      vi_insert_ = true;
      move_to(buffer_.size());
      break;
    case U'I':
      vi_insert_ = true;
      move_to(0);
      break;
    case U'k': history_step(-1); break;
    case U'j': history_step(1); break;
    default: break;
  }
  return std::nullopt;
}

// With two entries the index starts at 2: stepping back gives 1 and then 0, and stepping forward
// from 1 gives 2, which restores the typed line. Edits made to a recalled entry are lost on the
// next step, because buffer_ is replaced.
void LineEditor::history_step(int direction) {
  const auto& entries = history_.entries();
  if (direction < 0) {
    if (history_index_ == 0) return;
    if (history_index_ == entries.size()) typed_line_ = buffer_;
    --history_index_;
  } else {
    if (history_index_ >= entries.size()) return;
    ++history_index_;
  }
  buffer_ = history_index_ == entries.size() ? typed_line_ : entries[history_index_];
  cursor_ = buffer_.size();
}

void LineEditor::complete() {
  if (cycle_) {
    // Each further Tab puts the next candidate in place.
    auto& c = *cycle_;
    // The text from start to the cursor is the typed part on the first Tab of a cycle and the
    // previous candidate on later ones, as the cursor is left at its end.
    buffer_.replace(c.start, cursor_ - c.start, c.candidates[c.next].replacement);
    cursor_ = c.start + c.candidates[c.next].replacement.size();
    c.next = (c.next + 1) % c.candidates.size();
    return;
  }
  if (!completer_) return;
  auto found = completer_(buffer_, cursor_);
  // A start beyond the cursor would make the lengths below wrap around, as they are unsigned.
  if (found.candidates.empty() || found.start > cursor_) return;
  const auto typed = buffer_.substr(found.start, cursor_ - found.start);
  if (found.candidates.size() == 1) {
    buffer_.replace(found.start, cursor_ - found.start, found.candidates[0].replacement);
    cursor_ = found.start + found.candidates[0].replacement.size();
    return;
  }
  const auto prefix = common_prefix(found.candidates);
  // Only a prefix that extends the typed text counts as progress. For "/prompt " and "/prompts ",
  // "/pro" grows to "/prompt"; the next Tab gains nothing and starts a cycle. Candidates that
  // differ from the typed text in case skip this step.
  if (prefix.size() > typed.size() && prefix.starts_with(typed)) {
    buffer_.replace(found.start, cursor_ - found.start, prefix);
    cursor_ = found.start + prefix.size();
    return;
  }
  // No common progress: list them and cycle from the first on the next Tab.
  const bool ask = list_limit_ > 0 && found.candidates.size() > list_limit_;
  // ask is worked out before this, because the candidates are moved away here. It is false for a
  // limit of 0; with a limit of 50, 50 candidates are listed at once and 51 ask first.
  cycle_ = Cycle{.start = found.start,
                 .candidates = std::move(found.candidates),
                 .next = 0,
                 .original = typed,
                 .asking = ask,
                 .listed = !ask};
}

// Repaints everything from the first row of the prompt: up, clear, prompt, line and hint, then
// back to the cursor. The result is only added to output_.
void LineEditor::redraw() {
  std::string s;
  if (rows_above_cursor_ > 0) s += fmt::format("\x1b[{}A", rows_above_cursor_);
  s += "\r\x1b[J";
  const std::string before = prompt_ + buffer_.substr(0, cursor_);
  const std::string_view after = std::string_view(buffer_).substr(cursor_);
  s += terminal_lines(before);
  s += terminal_lines(after);
  std::optional<std::string> hint;
  if (cycle_ && cycle_->asking) {
    hint = fmt::format("\nDisplay all {} possibilities? (y or n)", cycle_->candidates.size());
  } else if (cycle_ && cycle_->listed) {
    std::string list;
    for (const auto& c : cycle_->candidates) list += (list.empty() ? "" : "  ") + c.display;
    hint = "\n" + list;
  } else if (hinter_) {
    hint = hinter_(buffer_, cursor_);
  }
  std::string drawn = before + std::string(after);
  if (hint && !hint->empty()) {
    s += "\x1b[2m" + terminal_lines(*hint) + "\x1b[0m";
    drawn += *hint;
  }
  const std::size_t width = width_ ? width_().value_or(0) : 0;
  const auto end = position_after(drawn, width);
  auto cursor = position_after(before, width);
  // With a width of 80 and 80 columns before the cursor, the next character belongs at row 1,
  // column 0, so the pending wrap is resolved to that place.
  if (width > 0 && cursor.column == width) cursor = {.row = cursor.row + 1, .column = 0};
  std::size_t end_row = end.row;
  if (cursor.row > end_row) {
    // The cursor sits at a wrap the terminal has not made yet: make it.
    s += "\r\n";
    end_row = cursor.row;
  }
  if (end_row > cursor.row) s += fmt::format("\x1b[{}A", end_row - cursor.row);
  s += "\r";
  if (cursor.column > 0) s += fmt::format("\x1b[{}C", cursor.column);
  rows_above_cursor_ = cursor.row;
  output_ += s;
}

void LineEditor::finish_line() {
  // The accepted line stays on screen without its hint, and the output goes on below it.
  std::string s;
  if (rows_above_cursor_ > 0) s += fmt::format("\x1b[{}A", rows_above_cursor_);
  s += "\r\x1b[J" + terminal_lines(prompt_ + buffer_) + "\r\n";
  rows_above_cursor_ = 0;
  output_ += s;
}

Result<ReadOutcome> LineEditor::read_line(std::string prompt, int in, int out) {
  if (::isatty(in) != 1) {
    // Plain lines: no prompt, no editing.
    std::string line;
    char c = 0;
    while (true) {
      // One byte at a time, so that nothing after the line break is taken from the input and lost
      // to the next read.
      const auto n = ::read(in, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error(fmt::format("Failed to read input: {}", std::strerror(errno))));
      }
      if (n == 0) {
        if (line.empty()) return ReadOutcome{.kind = ReadOutcome::Kind::EndOfInput, .line = {}};
        break;
      }
      if (c == '\n') break;
      line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ReadOutcome{.kind = ReadOutcome::Kind::Line, .line = std::move(line)};
  }

  // Made first, so that it outlives raw mode: SIGTERM or SIGHUP at the prompt ends the read
  // as the end of input would, with the terminal put back, and the session closes.
  async::TerminationWake termination;
  auto raw = os::RawTerminalMode::enter(in);
  if (!raw) return std::unexpected(Error(raw.error().display()));
  // Without a width of its own the editor wraps at the terminal's.
  struct WidthScope {
    std::function<std::optional<unsigned>()>& slot;
    bool set;
    ~WidthScope() {
      if (set) slot = nullptr;
    }
  } width_scope{width_, !width_};
  // Set for this call only, as it captures out; width_scope empties the slot again on every
  // return.
  if (width_scope.set) width_ = [out] { return os::terminal_width_fd(out, os::process_environment()); };
  (void)write_all(out, kBracketedPasteOn);
  begin(std::move(prompt));
  key_decoder::KeyDecoder decoder;
  std::optional<ReadOutcome> outcome;
  // Keys after the one that ends this read wait for the next read.
  auto run = [&](std::vector<key_decoder::KeyEvent> events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      outcome = on_event(events[i]);
      if (outcome) {
        // If the keys "a", Enter, "b" arrive together, Enter ends this read and "b" is kept for
        // the next.
        queued_.insert(queued_.end(), std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                       std::make_move_iterator(events.end()));
        break;
      }
    }
  };
  // queued_ is emptied first, because run may put the remaining events back into it.
  run(std::exchange(queued_, {}));
  if (!outcome) {
    auto typed = typed_ahead(in, raw->line_mode_input());
    if (!typed) {
      (void)write_all(out, kBracketedPasteOff);
      return std::unexpected(Error(typed.error().display()));
    }
    // Fed a line at a time: typed lines are keys, not the burst of a paste.
    std::vector<key_decoder::KeyEvent> events;
    for (std::size_t at = 0; at < typed->size();) {
      auto end = typed->find('\r', at);
      end = end == std::string::npos ? typed->size() : end + 1;
      auto keys = decoder.feed(std::string_view(*typed).substr(at, end - at));
      events.insert(events.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
      at = end;
    }
    run(std::move(events));
  }
  (void)write_all(out, take_output());
  while (!outcome) {
    // A lone Escape is told from the start of a sequence by a short pause.
    auto chunk = os::read_available(
        in, decoder.holding() ? std::chrono::milliseconds(30) : std::chrono::milliseconds(-1), termination.fd());
    if (!chunk) {
      (void)write_all(out, kBracketedPasteOff);
      return std::unexpected(Error(chunk.error().display()));
    }
    // No value ends the read; an empty one means the pause ran out, so the decoder gives up
    // waiting and turns what it holds into keys.
    if (!*chunk) {
      outcome = ReadOutcome{.kind = ReadOutcome::Kind::EndOfInput, .line = {}};
      finish_line();
    } else if ((*chunk)->empty()) {
      run(decoder.flush());
    } else {
      run(decoder.feed(**chunk));
    }
    (void)write_all(out, take_output());
  }
  (void)write_all(out, kBracketedPasteOff);
  return *outcome;
}

}  // namespace tovan::input
