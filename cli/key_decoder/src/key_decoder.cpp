/*
 * Turns raw terminal bytes into key events with a small buffer that survives between reads. feed()
 * appends to the buffer and lets decode_one() take one key at a time from its front until it is
 * empty or the rest is incomplete. flush() runs the same loop with `final` set, which settles what
 * would otherwise wait. Between the paste markers the bytes gather in a separate text instead, and
 * come out as one event.
 */
#include "tovan/key_decoder/key_decoder.hpp"

#include "tovan/base/text.hpp"

namespace tovan::key_decoder {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

KeyEvent key(KeyCode code) { return {.key = Key::of(code), .paste = {}}; }

// A burst typed by nobody: several bytes in one read with a line break before the last.
bool looks_like_paste(std::string_view bytes) {
  // Bytes with an escape go through the normal decoding, so markers and arrow keys are still
  // recognized.
  if (bytes.size() < 2 || bytes.find('\x1b') != std::string_view::npos) return false;
  const auto brk = bytes.find_first_of("\r\n");
  // "ls\r" has its break last and stays two letters and Enter; in "a\r\nb" the break is at 1 of 4
  // bytes, so it is a paste.
  return brk != std::string_view::npos && brk + 1 < bytes.size();
}

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A byte that can't start a character counts as one, so the decoder doesn't wait for bytes that
  // belong to no sequence.
  return 1;
}

std::optional<KeyCode> csi_final(char final) {
  switch (final) {
    case 'A': return KeyCode::Up;
    case 'B': return KeyCode::Down;
    case 'C': return KeyCode::Right;
    case 'D': return KeyCode::Left;
    case 'H': return KeyCode::Home;
    case 'F': return KeyCode::End;
    case 'Z': return KeyCode::BackTab;
    default: return std::nullopt;
  }
}

std::optional<KeyCode> tilde_key(std::string_view number) {
  if (number == "1" || number == "7") return KeyCode::Home;
  if (number == "4" || number == "8") return KeyCode::End;
  if (number == "3") return KeyCode::Delete;
  return std::nullopt;
}

}  // namespace

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes) {
  std::vector<KeyEvent> out;
  // Only tried with nothing held: inside a marked paste, or after a cut sequence, the bytes belong
  // to what came before.
  if (!in_paste_ && pending_.empty() && looks_like_paste(bytes)) {
    out.push_back({.key = Key::of(KeyCode::Paste), .paste = std::string(bytes)});
    return out;
  }
  pending_.append(bytes);
  while (!pending_.empty() && decode_one(out, false)) {
  }
  return out;
}

std::vector<KeyEvent> KeyDecoder::flush() {
  std::vector<KeyEvent> out;
  while (!pending_.empty() && decode_one(out, true)) {
  }
  // Reached when the end marker never came; the text gathered so far is still delivered.
  if (in_paste_) {
    out.push_back({.key = Key::of(KeyCode::Paste), .paste = std::move(paste_)});
    paste_.clear();
    in_paste_ = false;
  }
  return out;
}

bool KeyDecoder::decode_one(std::vector<KeyEvent>& out, bool final) {
  if (in_paste_) {
    const auto end = pending_.find(kPasteEnd);
    if (end == std::string::npos) {
      // Keep a tail that may be the start of the end marker.
      const std::size_t keep = std::min(pending_.size(), kPasteEnd.size() - 1);
      // The marker has 6 bytes, so up to 5 may be its cut beginning. Of 8 waiting bytes, 3 move to
      // the paste and 5 stay. On the final call nothing more can follow, so all are taken.
      const std::size_t take = final ? pending_.size() : pending_.size() - keep;
      paste_.append(pending_, 0, take);
      pending_.erase(0, take);
      return false;
    }
    paste_.append(pending_, 0, end);
    pending_.erase(0, end + kPasteEnd.size());
    out.push_back({.key = Key::of(KeyCode::Paste), .paste = std::move(paste_)});
    paste_.clear();
    in_paste_ = false;
    return true;
  }

  const auto c = static_cast<unsigned char>(pending_[0]);
  if (c == 0x1b) {
    if (pending_.size() == 1) {
      // A lone escape byte may be the Escape key or the start of a sequence; only the final call
      // decides for the key.
      if (!final) return false;
      out.push_back(key(KeyCode::Escape));
      pending_.erase(0, 1);
      return true;
    }
    if (pending_.starts_with(kPasteStart)) {
      pending_.erase(0, kPasteStart.size());
      in_paste_ = true;
      return true;
    }
    const char second = pending_[1];
    if (second == '[' || second == 'O') {
      // Parameters, then one final byte in 0x40..0x7e.
      std::size_t i = 2;
      while (i < pending_.size() && static_cast<unsigned char>(pending_[i]) >= 0x20 &&
             static_cast<unsigned char>(pending_[i]) < 0x40) {
        ++i;
      }
      if (i >= pending_.size()) {
        if (!final) return false;
        pending_.clear();  // a broken sequence is dropped
        return true;
      }
      const char last = pending_[i];
      const std::string_view params(pending_.data() + 2, i - 2);
      std::optional<KeyCode> code;
      if (last == '~') {
        // "3;5~" is cut to "3", which is Delete; without a semicolon the whole text is the number.
        code = tilde_key(params.substr(0, params.find(';')));
      } else {
        code = csi_final(last);
      }
      // An unknown but complete sequence gives no key, yet its bytes are removed below so that
      // they don't appear as typed text.
      if (code) {
        KeyEvent event = key(*code);
        // "1;5C": modifiers after the semicolon (2 Shift, 3 Alt, 5 Ctrl, ...).
        if (const auto semi = params.find(';'); semi != std::string_view::npos && semi + 1 < params.size()) {
          // The digit is one more than a bit mask: '5' gives 4, which is Ctrl alone, and '6' gives
          // 5, Ctrl with Shift.
          const int m = params[semi + 1] - '1';
          event.key.shift = (m & 1) != 0;
          event.key.alt = (m & 2) != 0;
          event.key.ctrl = (m & 4) != 0;
        }
        out.push_back(event);
      }
      pending_.erase(0, i + 1);
      return true;
    }
    // Alt plus the next key.
    pending_.erase(0, 1);
    std::vector<KeyEvent> next;
    if (!decode_one(next, final)) {
      // The rest is incomplete, so the escape goes back in front; without it the next read would
      // yield the plain key without Alt.
      pending_.insert(pending_.begin(), '\x1b');
      return false;
    }
    for (auto& e : next) {
      e.key.alt = true;
      out.push_back(std::move(e));
    }
    return true;
  }
  if (c == '\r') {
    out.push_back(key(KeyCode::Enter));
  } else if (c == '\t') {
    out.push_back(key(KeyCode::Tab));
  } else if (c == 0x7f || c == 0x08) {
    out.push_back(key(KeyCode::Backspace));
  } else if (c < 0x20) {
    // Ctrl plus a letter (Ctrl+J is the line feed).
    out.push_back({.key = Key::control(static_cast<char>('a' + c - 1)), .paste = {}});
  } else {
    const auto length = utf8_length(c);
    // A character split between two reads waits for its remaining bytes; on the final call it is
    // decoded from what is there.
    if (pending_.size() < length && !final) return false;
    std::size_t i = 0;
    const std::string_view view(pending_.data(), std::min(length, pending_.size()));
    const char32_t ch = base::next_code_point(view, i);
    out.push_back({.key = Key::character(ch), .paste = {}});
    // next_code_point has to move `i` past at least one byte, or the loops in feed() and flush()
    // would never end.
    pending_.erase(0, i);
    return true;
  }
  pending_.erase(0, 1);
  return true;
}

}  // namespace tovan::key_decoder
