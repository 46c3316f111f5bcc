#include "tovan/configure/configure_command.hpp"

#include <tovan/config/config.hpp>
#include <tovan/configure/configure_entry.hpp>
#include <tovan/configure/configure_menu.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/provider_dialog.hpp>

namespace tovan::configure {
namespace {

// The browser sign-ins are not part of this build; choosing one reports so.
boost::asio::awaitable<Result<void>> sign_in_missing(const char* service) {
  co_return std::unexpected(Error(std::string("the ") + service + " sign-in is not in this build"));
}

}  // namespace

boost::asio::awaitable<Result<void>> run_configure_command() {
  const config::Config& config = config::Config::global();
  auto prompts = terminal_dialog_prompts();
  DialogPrompts& p = *prompts;
  ConfigureFlows flows{
      .menu = [&]() { return configure_menu(config, p); },
      .provider_dialog = [&]() { return configure_provider_dialog(config, p); },
      .openrouter_setup = [] { return sign_in_missing("OpenRouter"); },
      .tetrate_setup = [] { return sign_in_missing("Tetrate Agent Router Service"); },
  };
  co_return co_await handle_configure(config, p, flows);
}

}  // namespace tovan::configure
