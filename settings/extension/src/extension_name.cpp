#include "tovan/extension/extension_name.hpp"

#include "tovan/base/text.hpp"

namespace tovan::extension {

std::string normalize_extension_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    // Overlong forms and surrogates read as U+FFFD, so they never pass for ASCII.
    const char32_t cp = base::next_code_point(name, i);
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '_') {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (!base::is_unicode_whitespace(cp)) {
      out.push_back('_');
    }
  }
  return out;
}

}  // namespace tovan::extension
