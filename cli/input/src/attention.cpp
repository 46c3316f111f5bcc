#include "tovan/input/attention.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/terminal_prompts.hpp"
#include "tovan/output/tool_result.hpp"

namespace tovan::input {

namespace {

bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

void ring_bell(const config::Config& config) {
  if (!config.get_param<bool>("TOVAN_CLI_BELL").value_or(false)) return;
  const auto& console = output::console();
  if (!console.out_is_tty || !console.out) return;
  *console.out << '\a';
  output::flush_out();
}

void ring_bell() { ring_bell(config::Config::global()); }

void offer_top_up_link(const std::vector<conversation::MessageContent>& content, bool interactive,
                       std::set<std::string>& offered_top_up_urls, const TopUpServices& services) {
  const auto& console = output::console();
  if (!interactive || !console.out_is_tty || content.empty()) return;
  const std::string* url = nullptr;
  for (const auto& item : content) {
    const auto* notice = std::get_if<conversation::SystemNotificationContent>(&item);
    if (!notice || notice->notification_type != conversation::SystemNotificationType::CreditsExhausted) continue;
    if (!notice->data || !notice->data->is_object()) continue;
    const auto found = notice->data->find("top_up_url");
    if (found == notice->data->end() || !found->is_string()) continue;
    url = found->get_ptr<const std::string*>();
    break;
  }
  if (!url || !offered_top_up_urls.insert(*url).second) return;

  output::LinePrompts line_prompts;
  output::TerminalPrompts& prompts = services.prompts ? *services.prompts : line_prompts;
  const auto answer = prompts.confirm("Open the top-up URL in your browser?", false);
  if (!answer || !*answer) return;
  const bool opened = services.open_browser ? services.open_browser(*url) : os::open_in_browser(*url);
  if (opened) return;
  constexpr std::string_view kFailed = "Could not open browser automatically. Visit the URL above.";
  if (services.notice) {
    services.notice(kFailed);
  } else if (console.out) {
    *console.out << kFailed << '\n';
    output::flush_out();
  }
}

std::string clean_display_line(std::string_view text) {
  const auto cleaned = output::clean_terminal_line(text);
  std::string out;
  out.reserve(cleaned.size());
  std::size_t i = 0;
  while (i < cleaned.size()) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(cleaned, i);
    if (is_bidi_control(c)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      out.append(cleaned, start, i - start);
    }
  }
  return out;
}

}  // namespace tovan::input
