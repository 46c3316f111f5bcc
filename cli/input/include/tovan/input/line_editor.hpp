#pragma once
// Our line editor: a prompt, one buffer with a cursor, an in-memory history, key bindings
// per key with a handler for keys without one, and completion and hint hooks, in Emacs or
// Vi keys. The editing core takes key events and records the bytes it draws, so tests
// drive it with scripted keys; `read_line` runs it on a terminal in raw mode, or reads a
// plain line when the input is no terminal.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/key_decoder/key_bindings.hpp"
#include "tovan/key_decoder/key_decoder.hpp"
#include "tovan/input/prompt_helper.hpp"
#include "tovan/output/command_history.hpp"

namespace tovan::input {

enum class EditMode { Emacs, Vi };

struct ReadOutcome {
  enum class Kind { Line, EndOfInput, Interrupted };
  Kind kind = Kind::Line;
  std::string line;
  friend bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
};

class LineEditor {
public:
  using Completer = std::function<Completion(std::string_view line, std::size_t cursor)>;
  using Hinter = std::function<std::optional<std::string>(std::string_view line, std::size_t cursor)>;
  using PasteHandler = std::function<key_decoder::EditCommand(std::string_view text)>;

  LineEditor();

  void set_mode(EditMode mode) { mode_ = mode; }
  void set_completer(Completer completer) { completer_ = std::move(completer); }
  void set_hinter(Hinter hinter) { hinter_ = std::move(hinter); }
  void set_paste_handler(PasteHandler handler) { paste_handler_ = std::move(handler); }
  // The terminal's width in columns, asked at every draw; none: lines never wrap.
  void set_width(std::function<std::optional<unsigned>()> width) { width_ = std::move(width); }
  // The prompt helper whose completion and hint the editor uses.
  void set_helper(std::shared_ptr<PromptHelper> helper);
  [[nodiscard]] const std::shared_ptr<PromptHelper>& helper() const { return helper_; }
  [[nodiscard]] key_decoder::KeyBindings& bindings() { return bindings_; }
  [[nodiscard]] output::CommandHistory& history() { return history_; }
  // More candidates than this are listed only after the user says yes (0: always listed).
  void set_completion_prompt_limit(std::size_t count) { list_limit_ = count; }
  // At most this many history entries are kept (0: all).
  void set_max_history(std::size_t count) { history_.set_max_entries(count); }
  void add_history_entry(std::string entry);

  // ---- the editing core ----
  // Starts a read: an empty buffer, the history walk reset, the prompt drawn.
  void begin(std::string prompt);
  // The outcome when this key ends the read.
  std::optional<ReadOutcome> on_event(const key_decoder::KeyEvent& event);
  [[nodiscard]] const std::string& buffer() const { return buffer_; }
  [[nodiscard]] std::size_t cursor() const { return cursor_; }
  // The bytes drawn since the last call.
  [[nodiscard]] std::string take_output() { return std::exchange(output_, {}); }

  // ---- the terminal ----
  // One line from `in` with the prompt drawn on `out`: raw mode on a terminal, a plain
  // line read otherwise.
  [[nodiscard]] Result<ReadOutcome> read_line(std::string prompt, int in, int out);

private:
  std::optional<ReadOutcome> apply(const key_decoder::EditCommand& command);
  std::optional<ReadOutcome> default_key(const key_decoder::Key& key);
  std::optional<ReadOutcome> vi_normal_key(const key_decoder::Key& key);
  void insert(std::string_view text);
  void move_to(std::size_t position) { cursor_ = position; }
  void delete_range(std::size_t from, std::size_t to);
  void history_step(int direction);
  void complete();
  void redraw();
  void finish_line();
  [[nodiscard]] std::size_t previous_boundary(std::size_t at) const;
  [[nodiscard]] std::size_t next_boundary(std::size_t at) const;

  EditMode mode_ = EditMode::Emacs;
  bool vi_insert_ = true;
  Completer completer_;
  Hinter hinter_;
  PasteHandler paste_handler_;
  std::function<std::optional<unsigned>()> width_;
  std::shared_ptr<PromptHelper> helper_;
  key_decoder::KeyBindings bindings_;
  output::CommandHistory history_;

  std::string prompt_;
  std::string buffer_;
  std::size_t cursor_ = 0;
  std::string output_;
  std::size_t rows_above_cursor_ = 0;  // of the last draw, to get back to its first row

  // Walking the history: the position (size = the line being typed) and that line.
  std::size_t history_index_ = 0;
  std::string typed_line_;

  // Cycling through completion candidates with repeated Tab.
  struct Cycle {
    std::size_t start = 0;
    std::vector<CompletionCandidate> candidates;
    std::size_t next = 0;
    std::string original;  // the text between start and cursor before cycling
    bool asking = false;   // "Display all N possibilities?" waits for its answer
    bool listed = true;
  };
  std::size_t list_limit_ = 100;
  std::optional<Cycle> cycle_;
  // Keys read past the end of the last line, for the next read.
  std::vector<key_decoder::KeyEvent> queued_;
};

}  // namespace tovan::input
