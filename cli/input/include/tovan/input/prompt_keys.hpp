#pragma once
// Two keys of the prompt: the Ctrl letter that inserts a line break, and Ctrl+C, which
// clears a typed line, arms the exit on an empty one and ends the session when armed.

#include <memory>
#include <optional>
#include <string_view>

#include "tovan/input/completion_cache.hpp"
#include "tovan/key_decoder/key_bindings.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::input {

// The first character of the setting, lower-cased when an ASCII capital; "j" when there is
// none or it is "c" (interrupt) or "m" (submit).
[[nodiscard]] char32_t newline_key_from(std::optional<std::string_view> setting);
// TOVAN_CLI_NEWLINE_KEY read as text from the configuration (the process's by default).
[[nodiscard]] char32_t newline_key(const config::Config& config);
[[nodiscard]] char32_t newline_key();

class InterruptKeyHandler {
public:
  explicit InterruptKeyHandler(std::shared_ptr<CompletionCache> cache) : cache_(std::move(cache)) {}
  [[nodiscard]] key_decoder::EditCommand handle(const key_decoder::KeyContext& context) const;

private:
  std::shared_ptr<CompletionCache> cache_;
};

}  // namespace tovan::input
