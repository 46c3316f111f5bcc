#pragma once
// Keys as the line editor sees them and the commands key handlers answer with. A handler
// bound to a key decides what the key does; answering nothing lets the key act normally.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::key_decoder {

enum class KeyCode : std::uint8_t {
  Char,  // a printable character in `ch`, or a Ctrl/Alt letter
  Enter,
  Tab,
  BackTab,
  Backspace,
  Delete,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  Escape,
  Paste,  // a whole pasted text, carried beside the key
};

struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  friend auto operator<=>(const Key&, const Key&) = default;

  static Key character(char32_t c) { return {.code = KeyCode::Char, .ch = c}; }
  static Key control(char letter) { return {.code = KeyCode::Char, .ch = static_cast<char32_t>(letter), .ctrl = true}; }
  static Key of(KeyCode code) { return {.code = code}; }
};

// What a handler sees of the editor when its key arrives.
struct KeyContext {
  std::string_view line;
  std::size_t cursor = 0;
};

struct EditCommand {
  enum class Kind : std::uint8_t {
    Noop,       // swallow the key
    Insert,     // insert `text` at the cursor
    Submit,     // accept the line as it is
    ClearLine,  // empty the whole input
    Interrupt,  // end the read as interrupted
    Redraw,     // draw the line again (the hint may change)
  };
  Kind kind = Kind::Noop;
  std::string text;
  friend bool operator==(const EditCommand&, const EditCommand&) = default;
};

// None: the key does what it does without a binding.
using KeyHandler = std::function<std::optional<EditCommand>(const Key& key, const KeyContext& context)>;

// Handlers per key, and one for keys without a handler of their own.
class KeyBindings {
public:
  // Replaces an earlier binding of the same key.
  void bind(const Key& key, KeyHandler handler) { bound_.insert_or_assign(key, std::move(handler)); }
  void bind_unbound(KeyHandler handler) { unbound_ = std::move(handler); }
  void clear() {
    bound_.clear();
    unbound_ = nullptr;
  }
  [[nodiscard]] std::optional<EditCommand> handle(const Key& key, const KeyContext& context) const {
    if (auto found = bound_.find(key); found != bound_.end()) return found->second(key, context);
    if (unbound_) return unbound_(key, context);
    return std::nullopt;
  }

private:
  std::map<Key, KeyHandler> bound_;
  KeyHandler unbound_;
};

}  // namespace tovan::key_decoder
