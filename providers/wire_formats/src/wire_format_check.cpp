#include "wire_format_check.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"

namespace tovan::wire_formats {

using namespace tovan::provider;

namespace {

constexpr std::size_t kExcerptCodePoints = 160;
constexpr std::size_t kContentTypeCodePoints = 80;

// Tabs, line ends and the spaces between words fold into one space. Every other control
// stays as it came: what shows the error makes it visible, so the user sees what the
// server really sent.
bool folded_space(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  return base::is_unicode_whitespace(c) && (!control || c == '\t' || c == '\n' || c == '\r');
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    (void)base::next_code_point(text, i);
    ++n;
  }
  return n;
}

}  // namespace

void WireFormatCheck::note(std::string_view line) {
  if (saw_event_) return;
  if (line.starts_with("data:")) {
    saw_event_ = true;
    excerpt_.clear();
    return;
  }
  if (cut_) return;
  // White space runs and line ends become one space; the excerpt stops at its length.
  std::size_t count = code_points(excerpt_);
  bool space = !excerpt_.empty();
  for (std::size_t i = 0; i < line.size();) {
    const char32_t c = base::next_code_point(line, i);
    if (folded_space(c)) {
      space = !excerpt_.empty();
      continue;
    }
    if (count + (space ? 1 : 0) >= kExcerptCodePoints) {
      cut_ = true;
      return;
    }
    if (space) {
      excerpt_ += ' ';
      ++count;
      space = false;
    }
    base::append_utf8(excerpt_, c);
    ++count;
  }
}

ProviderError WireFormatCheck::error(const std::optional<std::string>& content_type) const {
  std::string type;
  if (content_type) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < content_type->size() && kept < kContentTypeCodePoints;) {
      base::append_utf8(type, base::next_code_point(*content_type, i));
      ++kept;
    }
    type = std::string(base::trim_whitespace(type));
  }
  if (excerpt_.empty()) {
    return ProviderError::request_failed(type.empty() ? std::string("expected an event stream, got an empty body")
                                                      : fmt::format("expected an event stream, got an empty {} body", type));
  }
  const std::string what = type.empty() ? std::string("a body without a content type") : type;
  return ProviderError::request_failed(
      fmt::format("expected an event stream, got {}: {}{}", what, excerpt_, cut_ ? "\xE2\x80\xA6" : ""));
}

}  // namespace tovan::wire_formats
