// Searches a text with a table of threat patterns and ranks what it finds. The constructor
// compiles each row of threat_patterns() once, scan runs the compiled rows over a text and sorts
// the matches, and top_match and pattern_confidence reduce them to the gravest one and its
// confidence. The width macro must stand before pcre2.h, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <string>

#include "tovan/security/pattern_matcher.hpp"

namespace tovan::security {
namespace {

pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

PatternMatcher::PatternMatcher() {
  // compiled_[i] belongs to row i, and scan relies on that, so a null is stored for a failed row
  // instead of being skipped.
  for (const auto& row : threat_patterns()) {
    const std::string source = "(?i)" + std::string(row.pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // A row that does not compile simply never matches.
    compiled_.push_back(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                      PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
  }
}

PatternMatcher::~PatternMatcher() {
  // The matcher owns the compiled codes. Freeing a null one does nothing.
  for (void* c : compiled_) {
    pcre2_code_free(code(c));
  }
}

const PatternMatcher& PatternMatcher::instance() {
  static const PatternMatcher matcher;
  return matcher;
}

std::size_t PatternMatcher::compiled_count() const {
  return static_cast<std::size_t>(std::count_if(compiled_.begin(), compiled_.end(), [](void* c) { return c; }));
}

std::vector<PatternMatch> PatternMatcher::scan(std::string_view text) const {
  std::vector<PatternMatch> matches;
  const auto rows = threat_patterns();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    pcre2_code* re = code(compiled_[i]);
    if (re == nullptr) {
      continue;
    }
    // Made per call and sized for this pattern, so concurrent scans share only the compiled codes.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(re, nullptr);
    std::size_t start = 0;
    // The end position itself is allowed, so an empty match there is still found.
    while (start <= text.size()) {
      const int rc = pcre2_match(re, subject, text.size(), start, 0, data, nullptr);
      // Negative means no match or an error; either ends this row and keeps its earlier matches.
      if (rc < 0) {
        break;
      }
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      const std::size_t b = ov[0];
      const std::size_t e = ov[1];
      matches.push_back({std::string(text.substr(b, e - b)), rows[i], b, e});
      if (e == b) {
        // An empty match moves on by one whole character.
        std::size_t next = e + 1;
        // Bytes of the form 10xxxxxx continue a character. After an empty match before a two-byte
        // character at 0, next goes from 1 to 2; PCRE2 refuses to start inside a character.
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
          ++next;
        }
        start = next;
      } else {
        start = e;
      }
    }
    pcre2_match_data_free(data);
  }
  // Highest risk first, then by byte offset; remaining ties keep table order.
  std::stable_sort(matches.begin(), matches.end(), [](const PatternMatch& a, const PatternMatch& b) {
    if (a.threat.risk_level != b.threat.risk_level) {
      return a.threat.risk_level > b.threat.risk_level;
    }
    return a.start < b.start;
  });
  return matches;
}

std::optional<PatternMatch> PatternMatcher::top_match(std::span<const PatternMatch> matches) {
  const PatternMatch* best = nullptr;
  for (const auto& m : matches) {
    // With >=, the last of equally grave matches wins: two at offsets 5 and 40 give the one at 40.
    if (best == nullptr || m.threat.risk_level >= best->threat.risk_level) {
      best = &m;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return *best;
}

// Depends on the highest risk level alone, not on the number of matches.
float PatternMatcher::pattern_confidence(std::span<const PatternMatch> matches) {
  auto top = top_match(matches);
  return top ? risk_confidence(top->threat.risk_level) : 0.0f;
}

}  // namespace tovan::security
