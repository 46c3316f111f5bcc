#pragma once
// Pasted text arrives in the line as one piece, so its line breaks do not submit the line.
// A long or multi-line paste shows as a short placeholder ("[Pasted 12 lines #1]") and its
// text is put back in place of the placeholder when the line is submitted.
//
// A paste is recognised by the terminal's bracketed-paste markers, or, on a terminal that
// sends none, as a burst of input that holds a line break before its end.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/key_decoder/key_bindings.hpp"

namespace tovan::input {

struct PastedText {
  std::string placeholder;
  std::string text;
};

// The pastes of one input; shared by the key handlers and the submit step.
struct PasteStore {
  mutable std::shared_mutex lock;
  std::vector<PastedText> pastes;
  std::uint64_t paste_count = 0;
};

// "[Pasted N lines #n]" for two lines or more (line breaks at the end not counted), else
// "[Pasted N chars #n]" from 400 characters on, else none.
[[nodiscard]] std::optional<std::string> paste_placeholder(std::string_view text, std::uint64_t number);

// Line breaks made "\n" (from "\r\n" and a lone "\r"), then stored under a new placeholder
// when it needs one; the result inserts the placeholder or the text itself.
[[nodiscard]] key_decoder::EditCommand capture_paste(PasteStore& store, std::string_view raw_text);

// Every placeholder of the store put back as its text; the earliest occurrence first, the
// earlier paste on a tie; inserted texts are not scanned again.
[[nodiscard]] std::string expand_paste_placeholders(std::string_view line, const PasteStore& store);

}  // namespace tovan::input
