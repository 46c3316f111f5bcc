/*
 * Hands an address to the desktop browser from a coroutine, and shows sign-in text through the log
 * and standard error.
 */
#include "tovan/oauth/browser_launch.hpp"

#include <cstdio>

#include "tovan/async/blocking_pool.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/os/terminal.hpp"

namespace tovan::oauth {

async::Task<bool> open_in_browser(std::string url) {
  auto job = [url = std::move(url)] { return os::open_in_browser(url); };
  bool opened = co_await async::blocking(std::move(job));
  co_return opened;
}

void show_sign_in_text(std::string_view target, std::string_view text, bool always_stderr) {
  log::info(target, std::string(text));
  // With always_stderr the text is written even when standard error is redirected; otherwise a
  // terminal there is needed.
  if (always_stderr || os::is_tty(os::StdStream::Error)) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace tovan::oauth
