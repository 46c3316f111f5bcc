#include "tovan/os/browser.hpp"

#include "tovan/os/child_process.hpp"

namespace tovan::os {

bool open_in_browser(const std::string& url) {
  SpawnOptions options;
  options.argv = {"xdg-open", url};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Null;
  auto child = ChildProcess::spawn(options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

}  // namespace tovan::os
