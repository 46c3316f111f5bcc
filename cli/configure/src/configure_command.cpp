/*
 * Binds the process-wide configuration and one set of terminal prompts to the four flows, then
 * hands control to the entry logic, which decides which of them run.
 */
#include "tovan/configure/configure_command.hpp"

#include <tovan/config/config.hpp>
#include <tovan/configure/configure_entry.hpp>
#include <tovan/configure/configure_menu.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/provider_dialog.hpp>
#include <tovan/configure/signup_flows.hpp>

#include "tovan/async/task.hpp"

namespace tovan::configure {

async::Task<Result<void>> run_configure_command() {
  const config::Config& config = config::Config::global();
  auto prompts = terminal_dialog_prompts();
  DialogPrompts& p = *prompts;
  ConfigureFlows flows{
      .menu = [&]() { return configure_menu(config, p); },
      .provider_dialog = [&]() { return configure_provider_dialog(config, p); },
      .openrouter_setup = [&]() { return run_openrouter_signup(p); },
      .tetrate_setup = [&]() { return run_tetrate_signup(p); },
  };
  // Awaited here, not returned as a task, because the flows refer to prompts and config in this
  // coroutine's frame, which must outlive them.
  co_return co_await handle_configure(config, p, flows);
}

}  // namespace tovan::configure
