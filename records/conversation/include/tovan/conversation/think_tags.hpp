#pragma once
// Separating reasoning that a model writes inline between think tags from its answer,
// for whole answers and for answers that arrive in chunks of any size.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tovan::conversation {

class ThinkTagSplitter {
public:
  struct Output {
    std::string visible;
    std::string thinking;
    friend bool operator==(const Output&, const Output&) = default;
  };

  // Appends a chunk and hands out what can be decided.
  Output feed(std::string_view chunk);
  // Hands out what can be decided from the buffer.
  Output process();
  // Hands out everything that is left, to the current side.
  Output finish() &&;

  [[nodiscard]] bool in_thinking() const { return in_thinking_; }
  [[nodiscard]] size_t depth() const { return depth_; }
  [[nodiscard]] const std::string& buffer() const { return buffer_; }

  static constexpr size_t kLongestTag = 8192;
  static constexpr size_t kLongestHoldBack = 8192;
  static constexpr size_t kBufferCapacity = 8192;

private:
  void hand_out(Output& out, std::string_view text) const;

  std::string buffer_;
  size_t depth_ = 0;
  bool in_thinking_ = false;
};

// Splits a whole answer: one feed and the finish, joined.
ThinkTagSplitter::Output split_think_tags(std::string_view text);

enum class PrefixMismatchBehavior { DropBlock, Error };
// "drop_block" or "error" in any letter case; the error quotes the lower-cased text.
std::expected<PrefixMismatchBehavior, std::string> prefix_mismatch_behavior_from_str(std::string_view text);
const char* to_text(PrefixMismatchBehavior behavior);

}  // namespace tovan::conversation
