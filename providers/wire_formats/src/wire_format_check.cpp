#include "wire_format_check.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"

namespace tovan::wire_formats {

using namespace tovan::provider;

namespace {

constexpr std::size_t kExcerptCodePoints = 160;
constexpr std::size_t kContentTypeCodePoints = 80;

// Controls and the bidirectional overrides would act on the terminal that shows the error.
bool hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x200E || c == 0x200F || c == 0x061C;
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
    if (hidden(c)) continue;
    if (base::is_unicode_whitespace(c)) {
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
      const char32_t c = base::next_code_point(*content_type, i);
      if (hidden(c)) continue;
      base::append_utf8(type, c);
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
