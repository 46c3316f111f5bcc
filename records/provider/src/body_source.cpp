/*
 * Serves a request body held as one string: the source owns the text, and each cursor it opens
 * reads from the start through its own view.
 */
#include "tovan/provider/body_source.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tovan::provider {

namespace {

class TextCursor final : public BodyCursor {
public:
  explicit TextCursor(std::string_view rest) : rest_(rest) {}
  // Returns 0 once the text is used up: ten bytes read with a room of 4 come as 4, 4, 2, then 0.
  std::size_t read(char* out, std::size_t room) override {
    const std::size_t n = std::min(room, rest_.size());
    std::memcpy(out, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

private:
  std::string_view rest_;
};

class TextBody final : public BodySource {
public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::size_t size() const override { return text_.size(); }
  // The cursor only views this object's text, so the source must outlive it.
  [[nodiscard]] std::unique_ptr<BodyCursor> open() const override { return std::make_unique<TextCursor>(text_); }

private:
  std::string text_;
};

}  // namespace

std::shared_ptr<const BodySource> text_body(std::string text) { return std::make_shared<const TextBody>(std::move(text)); }

}  // namespace tovan::provider
