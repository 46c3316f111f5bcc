#pragma once
// Where an exported session's conversation and each of its messages lie in its text, found
// without building a value, so that a long export is read a message at a time.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tovan/json/document.hpp"

namespace tovan::session::detail {

struct ConversationSpans {
  std::size_t open = 0;   // the array's '['
  std::size_t close = 0;  // one past its ']'
  std::vector<std::string_view> messages;
};

// The spans of the top object's one `conversation` array. Nothing when the text is not of
// that plain shape (a key written with an escape, the member twice, no array, text after
// the object): a whole-text reader then takes it. The spans themselves are not checked.
std::optional<ConversationSpans> conversation_spans(std::string_view text);

// The depth a message may reach, read alone, where the whole text's reader would allow it:
// two containers (the session and its conversation) are open around it.
inline constexpr std::size_t kMessageDepth = json::ParseOptions{}.max_depth - 2;

}  // namespace tovan::session::detail
