#pragma once
// Small services of the reply processing that want the user's attention: the bell and
// the offer to open a top-up page.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::config {
class Config;
}
namespace tovan::output {
class TerminalPrompts;
}

namespace tovan::input {

// Writes BEL to standard output when TOVAN_CLI_BELL is true and standard output is a
// terminal; nothing otherwise.
void ring_bell(const config::Config& config);
void ring_bell();

struct TopUpServices {
  output::TerminalPrompts* prompts = nullptr;  // null: the line prompts
  // Opens the address in the default browser; false when that failed.
  std::function<bool(const std::string& url)> open_browser;
  // Prints a notice line (the session's notice style); by default a plain line on standard output.
  std::function<void(std::string_view text)> notice;
};

// After a rendered message: asks once per turn and address whether to open the top-up page
// of a credits-exhausted notice. Only in an interactive session on a terminal.
void offer_top_up_link(const std::vector<conversation::MessageContent>& content, bool interactive,
                       std::set<std::string>& offered_top_up_urls, const TopUpServices& services = {});

}  // namespace tovan::input
