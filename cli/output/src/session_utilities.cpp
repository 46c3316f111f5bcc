/*
 * Small helpers for session commands: finding the user's editor, shortening labels, recognising
 * errors about missing configuration, printing aligned rows and gathering message text. They are
 * independent of each other; the editor lookup reads the installed settings and the console's
 * environment.
 */
#include "tovan/output/session_utilities.hpp"

#include <ostream>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/settings.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/settings.hpp"

namespace tovan::output {

std::optional<std::string> editor_command() {
  const config::Config& store = settings_store();
  // The configured editor wins. A failed read, an unset value and an empty one all fall through to
  // the environment, where VISUAL is tried before EDITOR.
  if (auto configured = config::prompt_editor(store); configured && *configured && !(*configured)->empty()) {
    return **configured;
  }
  for (std::string_view name : {"VISUAL", "EDITOR"}) {
    auto value = console().env().get(name);
    if (value && base::is_valid_utf8(*value) && !value->empty()) return *value;
  }
  return std::nullopt;
}

// Keeps the first five code points and marks a cut with an ellipsis: "résumés" becomes "résum…",
// while "hello" fits and is returned whole. Counting code points avoids cutting a character in the
// middle of its bytes.
std::string short_label(std::string_view text) {
  std::size_t i = 0;
  for (int n = 0; n < 5 && i < text.size(); ++n) (void)base::next_code_point(text, i);
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "…";
}

// Recognised by wording alone, so these phrases must stay in step with the messages that the
// configuration errors carry.
bool is_config_missing_error(const Error& error) {
  const std::string& text = error.message();
  return text.find("is not set") != std::string::npos || text.find("not configured") != std::string::npos ||
         text.find("Configuration value not found") != std::string::npos;
}

void print_info_row(std::string_view label, std::string_view value, std::size_t width) {
  auto& out = *console().out;
  out << "  " << label;
  const std::size_t chars = [&] {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < label.size()) {
      (void)base::next_code_point(label, i);
      ++n;
    }
    return n;
  }();
  // Padding counts code points, not bytes, so accented labels line up. A label longer than the
  // width is printed in full, and the space below still separates it from the value.
  if (chars < width) out << std::string(width - chars, ' ');
  out << ' ' << value << '\n';
}

// Joins the messages from the last to the first, one newline between them, leaving out those
// marked as turn context. The result is nullopt when no message is left, which differs from an
// empty string for a message without text.
std::optional<std::string> collect_recent_text(
    const std::vector<std::reference_wrapper<const conversation::Message>>& messages) {
  std::optional<std::string> joined;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const conversation::Message& m = it->get();
    if (m.metadata.turn_context) continue;
    if (joined) {
      *joined += '\n';
      *joined += m.as_concat_text();
    } else {
      joined = m.as_concat_text();
    }
  }
  return joined;
}

}  // namespace tovan::output
