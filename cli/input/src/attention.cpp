/*
 * Two side effects of the prompt session, both skipped when standard output is no terminal. The
 * bell further depends on one configuration flag. The top-up offer takes the first usable
 * credits-exhausted notice of a message, records its address in the caller's set, asks, and then
 * tries the browser, with a printed notice when that fails.
 */
#include "tovan/input/attention.hpp"

#include "tovan/config/config.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/terminal_prompts.hpp"

namespace tovan::input {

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
    // A notice without a textual address is passed over, and the search goes on with the next
    // item.
    if (found == notice->data->end() || !found->is_string()) continue;
    url = found->get_ptr<const std::string*>();
    break;
  }
  // The address is recorded before the question, so a "no" or a failed browser counts as asked
  // too; the same address is offered again only once the caller's set no longer holds it.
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

}  // namespace tovan::input
