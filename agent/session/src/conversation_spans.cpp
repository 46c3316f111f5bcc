/*
 * Walks a JSON object's text once, with a single forward position, and records where the
 * conversation array and its items lie. Each helper starts at the current position and moves it
 * past what it accepts, and a failure anywhere abandons the scan. The message spans are views into
 * the caller's text, so that text must outlive them.
 */
#include "conversation_spans.hpp"

namespace tovan::session::detail {

namespace {

class SpanScanner {
public:
  explicit SpanScanner(std::string_view text) : t_(text) {}

  std::optional<ConversationSpans> scan() {
    ConversationSpans found;
    bool seen = false;
    space();
    if (!take('{')) return std::nullopt;
    for (;;) {
      space();
      const std::size_t key = at_;
      if (!string()) return std::nullopt;
      // The position is now past the closing quote, so both quotes are taken off: for "id"
      // starting at 1 it is 5, giving two characters from 2.
      const std::string_view name = t_.substr(key + 1, at_ - key - 2);
      // An escaped key could spell conversation without matching the comparison below.
      if (name.find('\\') != std::string_view::npos) return std::nullopt;
      space();
      if (!take(':')) return std::nullopt;
      space();
      if (name == "conversation") {
        if (seen || at_ >= t_.size() || t_[at_] != '[') return std::nullopt;
        seen = true;
        found.open = at_;
        if (!items(found.messages)) return std::nullopt;
        found.close = at_;
      } else if (!value()) {
        return std::nullopt;
      }
      space();
      if (take('}')) break;
      if (!take(',')) return std::nullopt;
    }
    space();
    if (!seen || at_ != t_.size()) return std::nullopt;
    return found;
  }

private:
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void space() {
    while (at_ < t_.size() && blank(t_[at_])) ++at_;
  }
  bool take(char c) {
    if (at_ >= t_.size() || t_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool string() {
    if (!take('"')) return false;
    for (; at_ < t_.size(); ++at_) {
      // Steps over the escaped character too, so an escaped quote does not end the string.
      if (t_[at_] == '\\') {
        ++at_;
      } else if (t_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }
  // Skips one value by its brackets and quotes; its own parse checks it later.
  bool value() {
    const std::size_t start = at_;
    if (at_ < t_.size() && t_[at_] == '"') return string();
    if (at_ < t_.size() && (t_[at_] == '{' || t_[at_] == '[')) {
      // A counter instead of recursion, so deep nesting uses no stack: "[{}]" goes 1, 2, 1, 0.
      // Bracket kinds are not matched against each other.
      std::size_t depth = 0;
      while (at_ < t_.size()) {
        const char c = t_[at_];
        if (c == '"') {
          if (!string()) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return true;
        }
      }
      return false;
    }
    while (at_ < t_.size() && t_[at_] != ',' && t_[at_] != '}' && t_[at_] != ']' && !blank(t_[at_])) ++at_;
    // An empty token is refused, which rejects a trailing comma as in "[1,]".
    return at_ > start;
  }
  bool items(std::vector<std::string_view>& out) {
    take('[');
    space();
    if (take(']')) return true;
    for (;;) {
      const std::size_t start = at_;
      if (!value()) return false;
      out.push_back(t_.substr(start, at_ - start));
      space();
      if (take(']')) return true;
      if (!take(',')) return false;
      space();
    }
  }

  std::string_view t_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<ConversationSpans> conversation_spans(std::string_view text) { return SpanScanner(text).scan(); }

}  // namespace tovan::session::detail
