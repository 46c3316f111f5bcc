/*
 * Builds Anthropic providers in two ways. build_anthropic() reads the key, host, timeout and
 * prefix-mismatch behaviour from settings and assembles the HTTP client itself, while
 * finish_declarative_anthropic() gets a ready client with a provider definition and only fills in
 * the provider's settings. Unusable values end in an error result before a provider is made.
 */
#include <charconv>

#include <fmt/format.h>

#include "tovan/anthropic/anthropic_provider.hpp"
#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/providers/declarative_providers.hpp"
#include "tovan/providers/session_id_header.hpp"
#include "settings.hpp"

namespace tovan::builtin_providers {
namespace {

constexpr std::string_view kDefaultHost = "https://api.anthropic.com";

// Unset means 600 seconds.
Result<std::chrono::seconds> anthropic_timeout() {
  TRY_SETTING(text, text_setting("ANTHROPIC_TIMEOUT", false));
  if (!text) return std::chrono::seconds(600);
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  // from_chars stops at the first character it cannot use, so the end check is what rejects
  // "600s". Empty text, a leading blank and a sign fail through ec.
  if (ec != std::errc() || end != text->data() + text->size()) {
    return fail(fmt::format("Invalid ANTHROPIC_TIMEOUT value: {}", *text));
  }
  return std::chrono::seconds(seconds);
}

// Absent keeps dropping mismatched blocks; "off" asks for no binding at all.
Result<std::optional<conversation::PrefixMismatchBehavior>> prefix_mismatch_setting() {
  TRY_SETTING(text, text_setting("ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR", false));
  if (!text) return std::optional(conversation::PrefixMismatchBehavior::DropBlock);
  // The empty optional is a successful result here, distinct from both the unset default and an
  // error. The match is exact, so "OFF" goes on to the parser.
  if (*text == "off") return std::optional<conversation::PrefixMismatchBehavior>{};
  auto parsed = conversation::prefix_mismatch_behavior_from_str(*text);
  if (!parsed) return fail(fmt::format("invalid ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR: {}", *text));
  return std::optional(*parsed);
}

}  // namespace

Result<providers::ProviderPtr> build_anthropic(std::optional<providers::ProviderTlsSettings> tls) {
  TRY_SETTING(key, required_secret("ANTHROPIC_API_KEY"));
  TRY_SETTING(host, text_setting("ANTHROPIC_HOST", false));
  TRY_SETTING(timeout, anthropic_timeout());
  TRY_SETTING(mismatch, prefix_mismatch_setting());
  // Each step below consumes the client and hands back a new one, so a moved-from client must not
  // be used again.
  auto client = http::ApiClient::create(host.value_or(std::string(kDefaultHost)),
                                        http::ApiKey{"x-api-key", std::move(key)}, timeout, std::move(tls));
  if (!client) return fail(std::move(client.error()));
  auto versioned = std::move(*client).with_header("anthropic-version", "2023-06-01");
  if (!versioned) return fail(std::move(versioned.error()));
  anthropic::AnthropicSettings settings;
  settings.options.prefix_mismatch_behavior = mismatch;
  providers::ProviderPtr p = std::make_shared<anthropic::AnthropicProvider>(
      std::move(*versioned).with_auth_provider(providers::session_id_header()), std::move(settings));
  return p;
}

Result<providers::ProviderPtr> finish_declarative_anthropic(providers::DeclarativeClientParts parts) {
  anthropic::AnthropicSettings settings;
  // Copied rather than moved, since parts.definition is still read below.
  settings.name = parts.definition.name;
  settings.known_models = std::move(parts.static_models);
  settings.dynamic_models = parts.definition.dynamic_models;
  settings.options.preserve_thinking_context = parts.preserve_thinking_context;
  settings.options.preserve_unsigned_thinking = parts.preserve_unsigned_thinking;
  settings.options.emit_clear_thinking = parts.emit_clear_thinking;
  if (parts.definition.headers) {
    for (const auto& [name, value] : *parts.definition.headers) {
      // The header name matches in any letter case; if several spellings are present, the last one
      // visited wins. The prefix-mismatch option is not touched in this function, so it keeps its
      // default.
      if (http::iequals(name, "anthropic-beta")) settings.default_beta = value;
    }
  }
  providers::ProviderPtr p = std::make_shared<anthropic::AnthropicProvider>(std::move(parts.client), std::move(settings));
  return p;
}

}  // namespace tovan::builtin_providers
