#pragma once
// The fixed regular expressions shared by the request formats and the model catalog, and
// the parser of tool calls that a model writes as text. Patterns are compiled once, on
// first use, and shared read-only.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

// A compiled PCRE2 pattern (UTF, Unicode classes). Matching is thread-safe.
class Pattern {
public:
  explicit Pattern(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Byte offsets of each group of one match (group 0 the whole match); a group that did
  // not take part is none.
  struct Match {
    std::vector<std::optional<std::pair<size_t, size_t>>> groups;
    [[nodiscard]] std::string_view group(std::string_view subject, size_t i) const;
  };

  [[nodiscard]] bool search(std::string_view subject) const;
  [[nodiscard]] std::optional<Match> find(std::string_view subject, size_t start = 0) const;
  [[nodiscard]] std::vector<Match> find_all(std::string_view subject) const;
  [[nodiscard]] size_t group_number(std::string_view name) const;
  // Every match replaced; "$1" and "${name}" stand for groups.
  [[nodiscard]] std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // The first match replaced.
  [[nodiscard]] std::string replace_first(std::string_view subject, std::string_view replacement) const;

private:
  void* code_;
};

namespace patterns {

const Pattern& reasoning_family();       // o-series, gpt-5 and gpt-6 families
const Pattern& effort_suffix();          // groups "base" and "effort"
const Pattern& invalid_tool_name_chars();
const Pattern& valid_tool_name();
// "-latest$", "-\d{8}$", "@\d{8}$", "-\d{4}$", "-\d{4}-\d{2}-\d{2}$", "-bedrock$"
std::span<const Pattern* const> version_suffixes();
const Pattern& version_pair();  // replaced by "-$1.$2$3"

struct ClaudeFamily {
  const Pattern* version_first;  // "claude-([0-9.-]+)-<family>"
  const Pattern* family_first;   // "claude-<family>-([0-9.-]+)"
  std::string_view family;
};
std::span<const ClaudeFamily> claude_families();  // sonnet, opus, haiku, fable

}  // namespace patterns

bool is_reasoning_family(std::string_view model_name);

// A model name as the canonical registry is searched for: every version pair "-3-5"
// written "-3.5", then the version suffixes removed (the first match of each, in list
// order) until the name stops changing. "claude-3-5-sonnet-20241022" gives
// "claude-3.5-sonnet", "gpt-4o-2024-08-06" gives "gpt-4o".
std::string normalize_model_name(std::string_view model_name);

struct ClaudeName {
  std::string_view family;  // "sonnet", "opus", "haiku" or "fable"
  std::string version;      // as written: "3.5", "4-1"
  friend bool operator==(const ClaudeName&, const ClaudeName&) = default;
};
// The family and version of a Claude model name, in either word order; families are
// tried in list order, the version-first form before the family-first one.
std::optional<ClaudeName> claude_name_of(std::string_view model_name);
// The name with every invalid character replaced by "_", cut to 128 characters.
std::string clean_tool_name(std::string_view name);
bool is_valid_tool_name(std::string_view name);

// Tool calls written as <function=name><parameter=key>value</parameter></function>.
struct TextToolCalls {
  std::optional<std::string> leading_text;
  std::vector<ToolRequest> requests;
};
TextToolCalls parse_text_tool_calls(std::string_view text);

}  // namespace tovan::conversation
