#include "tovan/configure/provider_keys.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/setup_undo.hpp>
#include <tovan/output/style.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/output/terminal_text.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

std::optional<std::string> env_value(const config::Config& config, std::string_view name) {
  auto value = config.environment().get(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

Result<bool> store_plain(SetupUndo& writes, std::string_view key, const std::string& value) {
  if (auto stored = writes.set_param(key, value); !stored) return std::unexpected(config::to_error(stored.error()));
  return true;
}

Result<bool> store(SetupUndo& writes, DialogPrompts& prompts, const provider::ConfigKey& key, std::string value) {
  if (key.secret) return store_secret(writes, prompts, key.name, std::move(value));
  return store_plain(writes, key.name, value);
}

// The file a key's value goes to, as shown.
std::string stored_in(const config::Config& config, const provider::ConfigKey& key) {
  if (key.secret) return secrets_place(config);
  return output::clean_terminal_line(config.path());
}

// The closing line of a secret that could not be stored: true when it was shown.
Result<bool> show_store_failure(const config::Config& config, DialogPrompts& prompts, std::string_view key,
                                const config::ConfigError& error) {
  TOVAN_TRY_VOID(prompts.outro(output::err_style(
      fmt::format("Failed to store {} in {}: {}. Please check that the folder is yours and writable, or set the key "
                  "in your environment variables",
                  key, output::clean_terminal_line(config.secrets_path().native()), error.message()),
      output::Style::White | output::Style::OnRed)));
  return false;
}

bool has_stored_value(const config::Config& config, const provider::ConfigKey& key) {
  if (key.secret) return config.get_secret<std::string>(key.name).has_value();
  return config.get_param<std::string>(key.name).has_value();
}

// The value typed for a key: masked for a secret, else plain with the key's default.
Result<std::string> ask_value(DialogPrompts& prompts, const provider::ConfigKey& key, const std::string& title,
                              bool required) {
  if (key.secret) return prompts.masked(title);
  return prompts.text({.title = title, .placeholder = std::nullopt, .default_answer = key.default_value,
                       .required = required, .validate = nullptr});
}

}  // namespace

std::string secrets_place(const config::Config& config) {
  return output::clean_terminal_line(config.secrets_path().native()) + " (readable only by you)";
}

async::Task<Result<bool>> configure_provider_key(SetupUndo& writes, DialogPrompts& prompts, std::string provider_name,
                                                 std::string display_name, provider::ConfigKey key) {
  const config::Config& config = writes.config();
  if (auto from_env = env_value(config, key.name)) {
    (void)prompts.info(fmt::format("{} is set via environment variable", key.name));
    const std::string place = stored_in(config, key);
    TOVAN_CO_TRY(auto save, prompts.confirm(fmt::format("Would you like to save this value to {}?", place), true));
    if (!save) co_return true;
    auto stored = store(writes, prompts, key, std::move(*from_env));
    if (!stored || !*stored) co_return stored;
    (void)prompts.info(fmt::format("Saved {} to {}", key.name, place));
    co_return true;
  }

  if (has_stored_value(config, key)) {
    (void)prompts.info(fmt::format("{} is already configured", key.name));
    TOVAN_CO_TRY(auto update, prompts.confirm("Would you like to update this value?", false));
    if (!update) co_return true;
    if (key.oauth_flow) {
      TOVAN_CO_TRY_VOID(co_await run_oauth_setup(prompts, provider_name, key.name));
      co_return true;
    }
    TOVAN_CO_TRY(auto value, ask_value(prompts, key, fmt::format("Enter new value for {}", key.name), true));
    co_return store(writes, prompts, key, std::move(value));
  }

  if (key.oauth_flow) {
    TOVAN_CO_TRY_VOID(co_await run_oauth_setup(prompts, provider_name, key.name));
    co_return true;
  }

  if (key.secret && !key.required) {
    TOVAN_CO_TRY(auto set, prompts.confirm(fmt::format("Would you like to set {}? (optional)", key.name), true));
    if (!set) co_return true;
    TOVAN_CO_TRY(auto value, prompts.masked(fmt::format("Enter value for {}", key.name)));
    co_return store_secret(writes, prompts, key.name, std::move(value));
  }

  const std::string title = key.required
                                ? fmt::format("Provider {} requires {}, please enter a value", display_name, key.name)
                                : fmt::format("Enter {} (optional, press Enter to skip)", key.name);
  TOVAN_CO_TRY(auto value, ask_value(prompts, key, title, key.required));
  if (value.empty()) co_return true;
  co_return store(writes, prompts, key, std::move(value));
}

async::Task<Result<void>> run_oauth_setup(DialogPrompts& prompts, std::string provider_name,
                                                     std::string key_name) {
  (void)prompts.info(fmt::format("Configuring {} using OAuth device code flow...", key_name));
  auto created = co_await provider_registry::init::create(provider_name, {});
  if (!created) {
    const std::string text = fmt::format("Failed to create provider for OAuth: {}", created.error().message());
    (void)prompts.error(text);
    co_return std::unexpected(Error(text));
  }
  auto provider = std::move(*created);
  auto signed_in = co_await provider->configure_oauth();
  if (signed_in) {
    (void)prompts.success("OAuth authentication completed successfully!");
    co_return Result<void>{};
  }
  const std::string shown = signed_in.error().display();
  (void)prompts.error(fmt::format("Failed to authenticate: {}", shown));
  co_return std::unexpected(Error(fmt::format("OAuth authentication failed for {}: {}", key_name, shown)));
}

Result<bool> store_secret(const config::Config& config, DialogPrompts& prompts, std::string_view key,
                          std::string value) {
  auto stored = config.set_secret(key, value);
  if (stored) return true;
  return show_store_failure(config, prompts, key, stored.error());
}

Result<bool> store_secret(SetupUndo& writes, DialogPrompts& prompts, std::string_view key, std::string value) {
  auto stored = writes.set_secret(key, std::move(value));
  if (stored) return true;
  return show_store_failure(writes.config(), prompts, key, stored.error());
}

}  // namespace tovan::configure
