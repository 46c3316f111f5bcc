#include "tovan/configure/custom_providers_dialog.hpp"

#include <filesystem>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/log_target.hpp>
#include <tovan/configure/shared_routines.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/custom_provider_store.hpp>
#include <tovan/provider_registry/init.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

std::optional<std::string> not_blank(std::string_view text, const char* message) {
  if (base::trim_whitespace(text).empty()) return std::string(message);
  return std::nullopt;
}

Result<void> config_result(const config::ConfigResult<>& r) {
  if (!r) return std::unexpected(config::to_error(r.error()));
  return {};
}

// The new provider becomes the active one with the model the person picks; a cancelled
// choice leaves the active provider as it was.
Result<void> choose_default_model(const config::Config& config, DialogPrompts& prompts,
                                  const provider_registry::DeclarativeProviderConfig& stored) {
  if (stored.models.empty()) return {};
  std::vector<ChoiceItem> items;
  for (const auto& m : stored.models) items.push_back({m.name, m.name, ""});
  auto chosen = prompts.select({.title = "Which model should be the default?", .items = std::move(items)});
  if (!chosen) {
    if (is_interrupted(chosen.error())) return {};
    return std::unexpected(std::move(chosen.error()));
  }
  const auto entry = config::providers::provider_entry(config, stored.name);
  if (auto set = config_result(config::providers::set_active_provider(config, stored.name, entry ? entry->model : ""));
      !set) {
    return set;
  }
  if (auto active = config::providers::active_provider_name(config)) {
    return config_result(config::providers::set_active_provider(config, *active, *chosen));
  }
  return {};
}

// The credential command with its arguments and refresh interval.
Result<provider_registry::AuthConfig> ask_credential_command(DialogPrompts& prompts) {
  TOVAN_TRY(auto command, prompts.text({.title = "Command to run for the credential:",
                               .placeholder = "/path/to/get-token.sh",
                               .validate = [](std::string_view t) { return not_blank(t, "Please enter a command"); }}));
  TOVAN_TRY(auto args, prompts.text(
      {.title = "Command arguments (comma-separated, optional):", .placeholder = "--flag, value", .required = false}));
  TOVAN_TRY(auto interval, prompts.text({.title = "Refresh interval in seconds (0 to only refresh after an auth failure):",
                                .default_answer = "3600",
                                .validate = validate_refresh_interval}));
  provider_registry::AuthConfig auth;
  auth.command = std::move(command);
  auth.args = split_comma_list(args);
  auth.refresh_interval = parse_refresh_interval(interval).value_or(3600);
  return auth;
}

}  // namespace

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    auto piece = base::trim_whitespace(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> validate_api_url(std::string_view text) {
  if (text.starts_with("http://") || text.starts_with("https://")) return std::nullopt;
  return "URL must start with either http:// or https://";
}

std::optional<std::uint64_t> parse_refresh_interval(std::string_view text) {
  auto t = base::trim_whitespace(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> validate_refresh_interval(std::string_view text) {
  if (parse_refresh_interval(text)) return std::nullopt;
  return "Please enter a whole number of seconds";
}

Result<std::optional<std::map<std::string, std::string>>> collect_custom_headers(DialogPrompts& prompts) {
  TOVAN_TRY(auto wanted, prompts.confirm("Does this provider require custom headers?", false));
  std::map<std::string, std::string> headers;
  bool more = wanted;
  while (more) {
    TOVAN_TRY(auto name, prompts.text({.title = "Header name:", .placeholder = "e.g., x-origin-client-id"}));
    TOVAN_TRY(auto value, prompts.masked("Value for '" + name + "':"));
    headers.insert_or_assign(std::move(name), std::move(value));
    TOVAN_TRY(auto again, prompts.confirm("Add another header?", false));
    more = again;
  }
  if (headers.empty()) return std::optional<std::map<std::string, std::string>>{};
  return std::optional(std::move(headers));
}

async::Task<Result<void>> add_custom_provider(const config::Config& config, DialogPrompts& prompts) {
  provider_registry::CustomProviderParams request;
  TOVAN_CO_TRY(auto engine, prompts.select({.title = "What type of API is this?",
                                .items = {{"openai_compatible", "OpenAI Compatible", "Uses OpenAI API format"},
                                          {"anthropic_compatible", "Anthropic Compatible", "Uses Anthropic API format"},
                                          {"ollama_compatible", "Ollama Compatible", "Uses Ollama API format"}}}));
  request.engine = std::move(engine);

  TOVAN_CO_TRY(auto name, prompts.text({.title = "What should we call this provider?", .placeholder = "Your Provider Name"}));
  request.display_name = name;

  TOVAN_CO_TRY(auto url, prompts.text(
      {.title = "Provider API URL:", .placeholder = "https://api.example.com/v1", .validate = validate_api_url}));
  request.api_url = std::move(url);

  TOVAN_CO_TRY(auto needs_auth, prompts.confirm("Does this provider require authentication?", true));
  request.requires_auth = needs_auth;
  if (needs_auth) {
    TOVAN_CO_TRY(auto how, prompts.select(
        {.title = "How should tovan obtain credentials for this provider?",
         .items = {{"static", "Static API key", "Enter a fixed API key now"},
                   {"command", "Command (refreshable)", "Run a command to fetch/refresh a short-lived credential"}}}));
    if (how == "command") {
      TOVAN_CO_TRY(auto auth, ask_credential_command(prompts));
      request.auth = std::move(auth);
      request.api_key = std::string();
    } else {
      TOVAN_CO_TRY(auto key, prompts.masked("API key:"));
      request.api_key = std::move(key);
    }
  }

  TOVAN_CO_TRY(auto models, prompts.text(
      {.title = "Available models (separate with commas):",
       .placeholder = "model-a, model-b, model-c",
       .validate = [](std::string_view t) { return not_blank(t, "Please enter at least one model name"); }}));
  for (auto& m : split_comma_list(models)) request.models.push_back(provider::ModelInfo{.name = std::move(m)});

  TOVAN_CO_TRY(auto streaming, prompts.confirm("Does this provider support streaming responses?", true));
  request.supports_streaming = streaming;

  TOVAN_CO_TRY(auto base_path, prompts.text({.title = "API base path (optional, press Enter to skip):",
                                 .placeholder = "e.g., v1/chat/completions or project_id/v1",
                                 .required = false}));
  if (!base::trim_whitespace(base_path).empty()) request.base_path = std::move(base_path);

  TOVAN_CO_TRY(auto headers, collect_custom_headers(prompts));
  request.headers = std::move(headers);

  TOVAN_CO_TRY(auto stored, provider_registry::create_custom_provider(request));
  if (auto chosen = choose_default_model(config, prompts, stored); !chosen) co_return chosen;
  co_return prompts.outro("Custom provider added: " + name);
}

async::Task<Result<void>> remove_custom_provider(DialogPrompts& prompts) {
  TOVAN_CO_TRY(auto folder, provider_registry::custom_providers_dir());
  std::vector<provider_registry::DeclarativeProviderConfig> definitions;
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (!ec && status.type() != std::filesystem::file_type::not_found) {
    TOVAN_CO_TRY(auto loaded, provider_registry::load_custom_providers_dir(folder));
    definitions = std::move(loaded.definitions);
  }
  if (definitions.empty()) co_return prompts.outro("No custom providers added just yet.");

  std::vector<ChoiceItem> items;
  for (const auto& d : definitions) items.push_back({d.name, d.display_name, "Custom provider"});
  TOVAN_CO_TRY(auto chosen, prompts.select(
      {.title = "Which custom provider would you like to remove?", .items = std::move(items), .filter = true}));
  // The provider's caches go first; a failure there does not keep the provider.
  if (auto cleaned = co_await provider_registry::init::run_entry_hook(chosen); !cleaned) {
    log::warn(kLogTarget, "Failed to clean up provider cache: " + cleaned.error().display_chain());
  }
  if (auto removed = provider_registry::remove_custom_provider(chosen); !removed) co_return removed;
  co_return prompts.outro("Removed custom provider: " + chosen);
}

async::Task<Result<void>> custom_providers_menu(const config::Config& config, DialogPrompts& prompts) {
  TOVAN_CO_TRY(auto chosen, prompts.select(
      {.title = "What would you like to do?",
       .items = {{"add", "Add A Custom Provider", "Add a new OpenAI/Anthropic/Ollama compatible Provider"},
                 {"remove", "Remove Custom Provider", "Remove an existing custom provider"}}}));
  Result<void> done;
  if (chosen == "add") {
    done = co_await add_custom_provider(config, prompts);
  } else {
    done = co_await remove_custom_provider(prompts);
  }
  if (!done) co_return done;
  co_return print_config_saved(prompts, config);
}

}  // namespace tovan::configure
