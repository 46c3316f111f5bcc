#include "tovan/configure/configure_entry.hpp"

#include <filesystem>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include <tovan/agent/configuration_helpers.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

using output::out_style;
using output::Style;

constexpr const char* kShowCursor = "\x1b[?25h";

std::string error_word() { return out_style("Error", Style::Red | Style::Italic); }
std::string command_word() { return out_style("tovan configure", Style::Cyan); }

std::string manual_failure_message(const DialogFailure& failure) {
  const std::string not_saved = fmt::format(
      "\n  {{}} {{}} \n  We did not save your config, inspect your credentials\n   and run '{}' again to ensure tovan "
      "can connect\n",
      command_word());
  if (const auto* error = std::get_if<Error>(&failure)) return fmt::format(fmt::runtime(not_saved), error_word(), error->message());
  const auto& e = std::get<config::ConfigError>(failure);
  using Kind = config::ConfigError::Kind;
  switch (e.kind()) {
    case Kind::NotFound:
      return fmt::format("\n  {} Required configuration key '{}' not found \n  Please provide this value and run '{}' again\n",
                         error_word(), e.detail(), command_word());
    case Kind::DeserializeError:
      return fmt::format("\n  {} Invalid configuration value: {} \n  Please check your input and run '{}' again\n",
                         error_word(), e.detail(), command_word());
    case Kind::FileError:
      return fmt::format("\n  {} Failed to access config file: {} \n  Please check file permissions and run '{}' again\n",
                         error_word(), e.detail(), command_word());
    case Kind::DirectoryError:
      return fmt::format(
          "\n  {} Failed to access config directory: {} \n  Please check directory permissions and run '{}' again\n",
          error_word(), e.detail(), command_word());
    case Kind::LockError:
      break;
  }
  return fmt::format(fmt::runtime(not_saved), error_word(), e.message());
}

void print(std::string_view text) { *output::console().out << text; }

}  // namespace

Error failure_error(const DialogFailure& failure) {
  if (const auto* e = std::get_if<Error>(&failure)) return *e;
  return config::to_error(std::get<config::ConfigError>(failure));
}

bool any_config_file_exists(const config::Config& config) {
  for (const auto& path : config.config_paths()) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status)) return true;
  }
  return false;
}

async::Task<Result<void>> first_time_setup(const config::Config& config, DialogPrompts& prompts,
                                                      const ConfigureFlows& flows) {
  print(fmt::format("\n{}\n{}\n\n\n", out_style("Welcome to tovan! Let's get you set up.", Style::Dim),
                    out_style("  you can rerun this command later to update your configuration", Style::Dim)));
  output::flush_out();
  TOVAN_CO_TRY_VOID(prompts.intro(output::err_style(" tovan-configure ", Style::Black | Style::OnCyan)));
  TOVAN_CO_TRY(auto choice, prompts.select(
      {.title = "How would you like to set up your provider?",
       .items = {{"openrouter", "OpenRouter Login (Recommended)",
                  "Sign in with OpenRouter to automatically configure models"},
                 {"tetrate", "Tetrate Agent Router Service Login",
                  "Sign in with Tetrate Agent Router Service to automatically configure models"},
                 {"manual", "Manual Configuration", "Choose a provider and enter credentials manually"}}}));

  if (choice == "openrouter" || choice == "tetrate") {
    const bool openrouter = choice == "openrouter";
    const auto& flow = openrouter ? flows.openrouter_setup : flows.tetrate_setup;
    Result<void> signed_in = co_await flow();
    if (!signed_in) {
      (void)config.clear();
      const std::string failure = fmt::format("{} authentication failed: {}",
                                              openrouter ? "OpenRouter" : "Tetrate Agent Router Service",
                                              signed_in.error().message());
      print(fmt::format("\n  {} {} \n  Please try again or use manual configuration\n", error_word(), failure));
      co_return std::unexpected(Error(failure));
    }
    co_return Result<void>{};
  }

  auto saved = co_await flows.provider_dialog();
  if (saved && *saved) {
    print(fmt::format("\n  {}: Run '{}' again to adjust your config or add extensions\n",
                      out_style("Tip", Style::Green | Style::Italic), command_word()));
    config::extensions::set_extension(config, {.enabled = true, .config = agent::default_developer_extension()});
    co_return Result<void>{};
  }
  (void)config.clear();
  if (saved) {
    print(fmt::format(
        "\n  {}: We did not save your config, inspect your credentials\n   and run '{}' again to ensure tovan can "
        "connect\n",
        out_style("Warning", Style::Yellow | Style::Italic), command_word()));
    co_return std::unexpected(Error(std::string(kNotSetUp)));
  }
  print(manual_failure_message(saved.error()));
  co_return std::unexpected(failure_error(saved.error()));
}

async::Task<Result<void>> handle_configure(const config::Config& config, DialogPrompts& prompts,
                                                      const ConfigureFlows& flows) {
  if (!output::console().in_is_tty) co_return std::unexpected(Error(kNoTerminal));
  // One co_await per statement: g++ 12 mishandles them inside a conditional expression.
  Result<void> result;
  if (any_config_file_exists(config)) {
    result = co_await flows.menu();
  } else {
    result = co_await first_time_setup(config, prompts, flows);
  }
  *output::console().out << kShowCursor;
  output::flush_out();
  co_return result;
}

}  // namespace tovan::configure
