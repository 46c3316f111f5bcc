// Arbitrary terminal input typed at the prompt: decoding and editing never crash, the cursor
// stays inside the buffer, and a submitted line is the buffer as it stood.

#include <cstdint>
#include <string>
#include <string_view>

#include "tovan/input/line_editor.hpp"
#include "tovan/input/paste_capture.hpp"

using namespace tovan::input;

// Each run plays the input as one typing session against a fresh editor, decoder and paste store,
// so no state carries over between inputs. A broken rule traps, which the fuzzer reports as a
// crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  LineEditor editor;
  // The first byte picks the mode by its parity and is still typed as input; the size test keeps
  // an empty input from reading data[0].
  editor.set_mode(size > 0 && data[0] % 2 ? EditMode::Vi : EditMode::Emacs);
  editor.set_width([] { return std::optional<unsigned>(12); });
  editor.set_completion_prompt_limit(3);
  editor.set_completer([](std::string_view line, std::size_t cursor) {
    Completion c{.start = cursor > 2 ? cursor - 2 : 0, .candidates = {}};
    // Two bytes back may fall inside a UTF-8 character: in "aéb" with the cursor at 4, byte 2 is a
    // continuation byte, so start becomes 4.
    if ((c.start > 0 && (static_cast<unsigned char>(line[c.start]) & 0xC0) == 0x80)) c.start = cursor;
    // Zero to five candidates, so both sides of the limit of 3 are reached.
    for (int i = 0; i < static_cast<int>(line.size() % 6); ++i) {
      c.candidates.push_back({.display = "c" + std::to_string(i), .replacement = "cand" + std::to_string(i) + " "});
    }
    return c;
  });
  PasteStore store;
  editor.set_paste_handler([&store](std::string_view text) { return capture_paste(store, text); });
  for (const char* entry : {"first", "second\nline"}) editor.add_history_entry(entry);
  editor.begin("> ");

  tovan::key_decoder::KeyDecoder decoder;
  // Chunks cut at every NUL byte, as separate reads.
  std::size_t start = 0;
  // With "<=", an empty input or a trailing NUL still feeds one empty chunk.
  while (start <= input.size()) {
    const auto cut = input.find('\0', start);
    const auto chunk = input.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    for (const auto& event : decoder.feed(chunk)) {
      const auto outcome = editor.on_event(event);
      if (editor.cursor() > editor.buffer().size()) __builtin_trap();
      if (outcome && outcome->kind == ReadOutcome::Kind::Line && outcome->line != editor.buffer()) __builtin_trap();
      // Only after the comparison above, which needs the buffer as submitted.
      if (outcome) editor.begin("> ");
      (void)editor.take_output();
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  for (const auto& event : decoder.flush()) (void)editor.on_event(event);
  (void)expand_paste_placeholders(editor.buffer(), store);
  return 0;
}
