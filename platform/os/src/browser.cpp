#include "tovan/os/browser.hpp"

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

}  // namespace tovan::os
