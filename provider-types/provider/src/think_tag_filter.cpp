/*
 * Walks the buffer from one '<' to the next and gives each stretch of text to the side that the
 * current nesting depth selects. Tags themselves are dropped and only change the depth. The depth
 * and an unfinished tag survive between calls, so a tag cut in two by chunk borders is still
 * recognised.
 */
#include "tovan/provider/think_tag_filter.hpp"

#include <array>

namespace tovan::provider {

namespace {

struct Tag {
  std::string_view text;
  bool open;
};
// No tag is the start of another (`<think>` and `<thinking>` differ at the seventh character), so
// at most one matches fully and their order is free. They must be in lower case, as only the input
// is folded.
constexpr std::array<Tag, 4> kTags{{{"<think>", true}, {"<thinking>", true}, {"</think>", false}, {"</thinking>", false}}};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 1: the tag matches fully; 0: the rest is a prefix of it; -1: no match.
int match(std::string_view rest, std::string_view tag) {
  const std::size_t n = std::min(rest.size(), tag.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (lower(rest[i]) != tag[i]) return -1;
  }
  return rest.size() >= tag.size() ? 1 : 0;
}

}  // namespace

std::pair<std::string, std::string> ThinkTagFilter::push() {
  std::string visible, thinking;
  std::size_t pos = 0;
  auto emit = [&](std::string_view s) { (depth_ > 0 ? thinking : visible) += s; };
  while (pos < buffer_.size()) {
    const std::size_t lt = buffer_.find('<', pos);
    if (lt == std::string::npos) {
      emit(std::string_view(buffer_).substr(pos));
      pos = buffer_.size();
      break;
    }
    emit(std::string_view(buffer_).substr(pos, lt - pos));
    const std::string_view rest = std::string_view(buffer_).substr(lt);
    bool partial = false;
    const Tag* found = nullptr;
    for (const auto& t : kTags) {
      const int m = match(rest, t.text);
      if (m == 1) {
        found = &t;
        break;
      }
      if (m == 0) partial = true;
    }
    if (found != nullptr) {
      // A closing tag without an open one is dropped and leaves the depth at 0.
      if (found->open) {
        ++depth_;
      } else if (depth_ > 0) {
        --depth_;
      }
      pos = lt + found->text.size();
      continue;
    }
    // From `a <thi` the caller gets "a " and the buffer keeps `<thi`; once `nk>b` is appended, the
    // tag is complete and "b" is thinking text.
    if (partial) {
      pos = lt;  // wait for the rest of the tag
      buffer_.erase(0, pos);
      return {std::move(visible), std::move(thinking)};
    }
    // Only the '<' is consumed, so that in `<<think>` the tag at the second '<' is still found.
    emit("<");
    pos = lt + 1;
  }
  buffer_.clear();
  return {std::move(visible), std::move(thinking)};
}

std::pair<std::string, std::string> ThinkTagFilter::finish() && {
  // After push the buffer is empty or holds an unfinished tag, which now counts as ordinary text.
  auto [visible, thinking] = push();
  (depth_ > 0 ? thinking : visible) += buffer_;
  buffer_.clear();
  return {std::move(visible), std::move(thinking)};
}

}  // namespace tovan::provider
