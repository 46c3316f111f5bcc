#pragma once
// The buffer of one reply's streamed markdown text. After each fragment it hands back
// the longest prefix that prints well by itself: one that ends where no code fence,
// table, heading line or inline span (code, emphasis, strike-through, link, image) is
// open. The rest waits for later fragments or for flush().

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::streaming_markdown {

class StreamingBuffer {
public:
  // The scan state: where the next scan resumes and what is open there.
  struct ScanState {
    std::size_t scan_pos = 0;
    std::size_t safe_end = 0;
    std::size_t fence_len = 0;
    std::size_t code_span_len = 0;
    char32_t fence_char = 0;
    bool in_fence = false;
    bool in_table = false;
    bool in_heading = false;
    bool in_code_span = false;
    bool bold = false;
    bool italic = false;
    bool strikethrough = false;
    bool in_link_text = false;
    bool in_link_url = false;
    bool in_image = false;

    [[nodiscard]] bool inline_open() const {
      return in_code_span || bold || italic || strikethrough || in_link_text || in_link_url || in_image;
    }
    friend bool operator==(const ScanState&, const ScanState&) = default;
  };

  StreamingBuffer() = default;

  // Appends the fragment and returns the printable prefix, removed from the buffer. A
  // character whose bytes are split between fragments is never cut.
  std::optional<std::string> push(std::string_view fragment);
  // Everything held, whatever is open; the buffer is empty afterwards.
  std::string flush();

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const ScanState& state() const { return state_; }
  // What the prefixes handed back since the last flush hold of their last line, when it
  // has no line feed yet: the start of the line the next piece goes on with.
  [[nodiscard]] const std::string& open_line() const { return open_line_; }

private:
  std::string text_;
  ScanState state_;
  std::string open_line_;
};

}  // namespace tovan::streaming_markdown
