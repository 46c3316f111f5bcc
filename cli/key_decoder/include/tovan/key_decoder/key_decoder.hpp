#pragma once
// Terminal input bytes as keys: UTF-8 characters, control letters, the escape sequences of
// arrows and editing keys, Alt as an escape prefix, and pastes, either between the
// bracketed-paste markers or as one burst of bytes holding a line break before its end.

#include <string>
#include <string_view>
#include <vector>

#include "tovan/key_decoder/key_bindings.hpp"

namespace tovan::key_decoder {

struct KeyEvent {
  Key key;
  std::string paste;  // the pasted text of a Paste key
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class KeyDecoder {
public:
  // The keys complete in what has arrived so far; a sequence cut short waits for the rest.
  [[nodiscard]] std::vector<KeyEvent> feed(std::string_view bytes);
  // What is still held as keys of its own: a lone Escape, the bytes of a broken sequence,
  // a paste whose end marker never came.
  [[nodiscard]] std::vector<KeyEvent> flush();
  // Bytes wait that are a key of their own unless more follow soon (an Escape).
  [[nodiscard]] bool holding() const { return !pending_.empty() && !in_paste_; }

private:
  // Decodes one key at the start of `pending_`; false when more bytes are needed.
  bool decode_one(std::vector<KeyEvent>& out, bool final);

  std::string pending_;
  bool in_paste_ = false;
  std::string paste_;
};

}  // namespace tovan::key_decoder
