/*
 * Opens an address through xdg-open and waits for that command, so that an unsuccessful exit
 * becomes an error. open_web_url puts the is_web_url check in front; open_url and open_in_browser
 * take the string as given.
 */
#include "tovan/os/browser.hpp"

#include <algorithm>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/os/child_process.hpp"

namespace tovan::os {

Result<> open_url(const std::string& url) {
  SpawnOptions options;
  options.argv = {"xdg-open", url};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Null;
  TOVAN_TRY(auto child, ChildProcess::spawn(options));
  TOVAN_TRY(auto status, child.wait());
  if (!status.success()) return std::unexpected(Error{"xdg-open could not open the address", {}, status.describe()});
  return {};
}

bool open_in_browser(const std::string& url) { return open_url(url).has_value(); }

bool is_web_url(std::string_view text) {
  // Spaces and control characters anywhere rule the text out; bytes above 0x7f pass, hence the
  // unsigned comparison.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
  const auto marker = text.find("://");
  if (!plain || marker == std::string_view::npos) return false;
  const std::string scheme = base::ascii_lower(text.substr(0, marker));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = text.substr(marker + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && authority.front() != ':';
}

Result<> open_web_url(const std::string& url) {
  if (!is_web_url(url)) return std::unexpected(Error{"not an http or https address: " + base::visible_controls(url)});
  return open_url(url);
}

}  // namespace tovan::os
