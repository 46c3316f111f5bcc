#include "tovan/output/thinking.hpp"

#include <memory>
#include <mutex>
#include <random>

#include "tovan/output/console.hpp"
#include "tovan/output/settings.hpp"
#include "tovan/output/spinner.hpp"
#include "tovan/output/style.hpp"

namespace tovan::output {
namespace {

constexpr std::string_view kPhrases[] = {
#include "thinking_phrases.inc"
};
static_assert(std::size(kPhrases) == 208);

// One indicator for the process: a turn shows it on one worker of the runtime and may
// hide it on another.
std::mutex slot_lock;
std::unique_ptr<Spinner> spinner_slot;

std::unique_ptr<Spinner>& slot() { return spinner_slot; }

std::string indicator_message() {
  const std::string hint = out_style("(Ctrl+C to interrupt)", Style::Dim);
  if (setting_bool("RANDOM_THINKING_MESSAGES") == false) return "Thinking...  " + hint;
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPhrases) - 1);
  return std::string(kPhrases[pick(generator)]) + "...  " + hint;
}

}  // namespace

std::span<const std::string_view> thinking_phrases() { return kPhrases; }

bool should_show_thinking() {
  return console().out_is_tty && setting_bool("TOVAN_CLI_SHOW_THINKING").value_or(false);
}

void show_thinking() {
  if (!console().out_is_tty) return;
  auto fresh = std::make_unique<Spinner>(indicator_message());
  std::unique_ptr<Spinner> old;
  {
    std::lock_guard guard(slot_lock);
    old = std::exchange(slot(), std::move(fresh));
  }
}

void hide_thinking() {
  if (!console().out_is_tty) return;
  std::unique_ptr<Spinner> spinner;
  {
    std::lock_guard guard(slot_lock);
    spinner = std::move(slot());
  }
  if (spinner) spinner->finish_and_clear();
}

void set_thinking_message(std::string text) {
  if (!console().out_is_tty) return;
  std::lock_guard guard(slot_lock);
  if (slot()) slot()->set_message(std::move(text));
}

std::optional<std::string> thinking_message() {
  std::lock_guard guard(slot_lock);
  if (!slot()) return std::nullopt;
  return slot()->message();
}

}  // namespace tovan::output
