#pragma once
// Splits model text into visible text and thinking text at <think> and <thinking> tags
// (any letter case, nesting counted). An incomplete tag at the end waits for more text.

#include <string>
#include <string_view>
#include <utility>

namespace tovan::provider {

class ThinkTagFilter {
public:
  explicit ThinkTagFilter(std::string text = {}) : buffer_(std::move(text)) {}

  void append(std::string_view more) { buffer_ += more; }
  // Everything that can be decided now, as (visible, thinking).
  std::pair<std::string, std::string> push();
  // The rest: held-back text goes where the filter stands.
  std::pair<std::string, std::string> finish() &&;

private:
  std::string buffer_;
  int depth_ = 0;
};

}  // namespace tovan::provider
