/*
 * Chooses the key that inserts a line break from a setting, and turns an interrupt key press into
 * an edit command. The interrupt path keeps its state in the shared cache's hint and reads and
 * writes it under the cache lock.
 */
#include "tovan/input/prompt_keys.hpp"

#include <mutex>
#include <string>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"

namespace tovan::input {

char32_t newline_key_from(std::optional<std::string_view> setting) {
  if (!setting || setting->empty()) return U'j';
  std::size_t i = 0;
  char32_t c = base::next_code_point(*setting, i);
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  // Ctrl+C and Ctrl+M already mean interrupt and Enter in a terminal, so both fall back to j; "M"
  // is lowered to m first and then becomes j.
  if (c == U'c' || c == U'm') return U'j';
  return c;
}

char32_t newline_key(const config::Config& config) {
  auto value = config.get_param<std::string>("TOVAN_CLI_NEWLINE_KEY");
  if (!value) return newline_key_from(std::nullopt);
  return newline_key_from(*value);
}

char32_t newline_key() { return newline_key(config::Config::global()); }

key_decoder::EditCommand InterruptKeyHandler::handle(const key_decoder::KeyContext& context) const {
  std::unique_lock guard(cache_->lock);
  if (!context.line.empty()) {
    cache_->hint_state = HintState::Idle;
    return {.kind = key_decoder::EditCommand::Kind::ClearLine, .text = {}};
  }
  // Only an empty line gets here: one press arms and redraws, the next interrupts.
  if (cache_->hint_state == HintState::ExitArmed) return {.kind = key_decoder::EditCommand::Kind::Interrupt, .text = {}};
  cache_->hint_state = HintState::ExitArmed;
  return {.kind = key_decoder::EditCommand::Kind::Redraw, .text = {}};
}

}  // namespace tovan::input
