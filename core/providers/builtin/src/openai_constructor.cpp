/*
 * Builds the OpenAI provider from configuration settings. Every setting is read first, so an
 * unreadable one ends the build before a client exists. The values then go two ways: host, key and
 * timeout into the HTTP client, the rest into the provider's settings, with organization, project
 * and custom headers also becoming default headers on the client. The session id header is
 * attached last, as the client is handed to the provider.
 */
#include <charconv>

#include <fmt/format.h>

#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/config/config.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/providers/session_id_header.hpp"
#include "settings.hpp"

namespace tovan::builtin_providers {
namespace {

constexpr std::string_view kDefaultHost = "https://api.openai.com";

// Unset means 600 seconds. Otherwise the whole text must be one unsigned number: "30s" stops at
// the "s" and is refused, and "-1" is refused because the unsigned parse takes no sign.
Result<std::chrono::seconds> timeout_setting() {
  auto text = text_setting("OPENAI_TIMEOUT", false);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::chrono::seconds(600);
  std::uint64_t seconds = 0;
  const auto& t = **text;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
  if (ec != std::errc() || end != t.data() + t.size()) {
    return fail(fmt::format("Invalid OPENAI_TIMEOUT value: {}", t));
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

Result<providers::ProviderPtr> build_openai(std::optional<providers::ProviderTlsSettings> tls) {
  TRY_SETTING(host, text_setting("OPENAI_HOST", false));
  TRY_SETTING(base_path, text_setting("OPENAI_BASE_PATH", false));
  TRY_SETTING(key, text_setting("OPENAI_API_KEY", true));
  TRY_SETTING(organization, text_setting("OPENAI_ORGANIZATION", false));
  TRY_SETTING(project, text_setting("OPENAI_PROJECT", false));
  TRY_SETTING(custom, text_setting("OPENAI_CUSTOM_HEADERS", true));
  TRY_SETTING(timeout, timeout_setting());

  // A local server needs no key; the public API answers 401 itself when one is missing.
  http::ApiAuth auth = http::NoAuth{};
  if (key) auth = http::BearerToken{*key};
  auto client = http::ApiClient::create(host.value_or(std::string(kDefaultHost)), std::move(auth), timeout, tls);
  if (!client) return fail(std::move(client.error()));

  openai::OpenAiSettings settings;
  // Assigned only when configured, so the default held by the settings type survives otherwise.
  if (base_path) settings.base_path = *base_path;
  settings.organization = organization;
  settings.project = project;
  http::HeaderMap headers;
  if (organization) headers.set("OpenAI-Organization", *organization);
  if (project) headers.set("OpenAI-Project", *project);
  if (custom) {
    auto parsed = openai::parse_custom_headers(*custom);
    // This loop must run before the move below, which empties the parsed list into the settings.
    for (const auto& [name, value] : parsed) headers.set(name, value);
    settings.custom_headers = std::move(parsed);
  }
  auto with_headers = std::move(*client).with_default_headers(std::move(headers));
  if (!with_headers) return fail(std::move(with_headers.error()));
  providers::ProviderPtr p = std::make_shared<openai::OpenAiProvider>(
      std::move(*with_headers).with_auth_provider(providers::session_id_header()), std::move(settings));
  return p;
}

}  // namespace tovan::builtin_providers
