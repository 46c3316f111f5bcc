#pragma once
// The built-in threat patterns a shell command is matched against, and the matcher that
// compiles them once per process and ranks what it finds by risk.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::security {

enum class RiskLevel : std::uint8_t { Low = 0, Medium = 1, High = 2, Critical = 3 };

[[nodiscard]] std::string_view risk_name(RiskLevel level);
[[nodiscard]] float risk_confidence(RiskLevel level);

struct ThreatPattern {
  std::string_view name;
  std::string_view pattern;
  std::string_view description;
  RiskLevel risk_level;
  std::uint8_t category;
};

// The fixed table, in the order patterns are tried.
[[nodiscard]] std::span<const ThreatPattern> threat_patterns();

struct PatternMatch {
  std::string matched_text;
  ThreatPattern threat;
  std::size_t start = 0;
  std::size_t end = 0;
};

class PatternMatcher {
public:
  // The process-wide matcher, compiled on first use.
  static const PatternMatcher& instance();

  // Every occurrence of every pattern, highest risk first, then by position.
  [[nodiscard]] std::vector<PatternMatch> scan(std::string_view text) const;
  // The highest-risk match that starts furthest into the text.
  [[nodiscard]] static std::optional<PatternMatch> top_match(std::span<const PatternMatch> matches);
  [[nodiscard]] static float pattern_confidence(std::span<const PatternMatch> matches);
  [[nodiscard]] std::size_t compiled_count() const;

  PatternMatcher(const PatternMatcher&) = delete;
  PatternMatcher& operator=(const PatternMatcher&) = delete;

private:
  PatternMatcher();
  ~PatternMatcher();
  // One compiled expression per table row; null where a row did not compile.
  std::vector<void*> compiled_;
};

}  // namespace tovan::security
