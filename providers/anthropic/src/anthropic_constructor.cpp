/*
 * Makes ready-to-use Anthropic providers in two ways. The built-in one reads its key, host,
 * timeout and mismatch behaviour from the configuration, creates the HTTP client and adds the API
 * version header and the session id hook. The declared one receives a finished client and only
 * translates the definition's fields into AnthropicSettings. Optional settings mostly fall back to
 * defaults, while a missing key, a bad mismatch value or a client that cannot be created ends the
 * construction with an error.
 */
#include "tovan/anthropic/anthropic_constructor.hpp"

#include <charconv>

#include <fmt/format.h>

#include "tovan/anthropic/anthropic_provider.hpp"
#include "tovan/base/try.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::anthropic {
namespace {

constexpr std::string_view kDefaultHost = "https://api.anthropic.com";

// A setting with a default: anything that cannot be read as one falls back to it.
std::optional<std::string> lenient_setting(std::string_view key) {
  // Two layers are flattened here: a failed read and a setting that is absent both come out as
  // nullopt, so callers cannot tell them apart.
  auto v = provider_registry::text_setting(key, false);
  return v ? *v : std::nullopt;
}

// Seconds as a non-negative whole number; anything else keeps the usual 600.
std::chrono::seconds anthropic_timeout() {
  auto text = lenient_setting("ANTHROPIC_TIMEOUT");
  std::uint64_t seconds = 0;
  if (!text) return std::chrono::seconds(600);
  // from_chars takes no leading blanks or sign for an unsigned target and stops at the first
  // non-digit. The end check therefore rejects "30s", while "120" gives 120 seconds and "0" gives
  // zero.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  // The upper bound must be tested before the cast below, since the count type of seconds is
  // signed and a larger value would not fit.
  if (ec != std::errc() || end != text->data() + text->size() ||
      seconds > static_cast<std::uint64_t>(std::chrono::seconds::max().count())) {
    return std::chrono::seconds(600);
  }
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

// Unset keeps dropping mismatched blocks; exactly "off" asks for no binding at all.
Result<std::optional<conversation::PrefixMismatchBehavior>> prefix_mismatch_setting() {
  // Unlike the timeout, a value that is set but not recognised is an error and stops
  // build_anthropic. The empty optional returned for "off" is a success, distinct from that
  // failure.
  auto text = lenient_setting("ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR");
  if (!text) return std::optional(conversation::PrefixMismatchBehavior::DropBlock);
  if (*text == "off") return std::optional<conversation::PrefixMismatchBehavior>{};
  auto parsed = conversation::prefix_mismatch_behavior_from_str(*text);
  if (!parsed) return fail(fmt::format("invalid ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR: {}", parsed.error()));
  return std::optional(*parsed);
}

}  // namespace

Result<provider_registry::ProviderPtr> build_anthropic(std::optional<provider_registry::ProviderTlsSettings> tls) {
  // An empty key is a key: only an absent or unreadable one stops the construction.
  TOVAN_TRY(auto key, provider_registry::secret_as_stored("ANTHROPIC_API_KEY"));
  auto host = lenient_setting("ANTHROPIC_HOST");
  const auto timeout = anthropic_timeout();
  TOVAN_TRY(auto mismatch, prefix_mismatch_setting());
  auto client = http::ApiClient::create(host.value_or(std::string(kDefaultHost)),
                                        http::ApiKey{"x-api-key", std::move(key)}, timeout, std::move(tls));
  if (!client) return fail(std::move(client.error()));
  // The client is consumed and handed back by each with_ step, so only the newest result may be
  // used afterwards.
  auto versioned = std::move(*client).with_header("anthropic-version", "2023-06-01");
  if (!versioned) return fail(std::move(versioned.error()));
  AnthropicSettings settings;
  settings.options.prefix_mismatch_behavior = mismatch;
  // known_models stays unset for the built-in provider, so a failed model listing is reported
  // instead of being replaced by a predefined list.
  provider_registry::ProviderPtr p = std::make_shared<AnthropicProvider>(
      std::move(*versioned).with_auth_provider(provider_registry::session_id_header()), std::move(settings));
  return p;
}

Result<provider_registry::ProviderPtr> finish_declarative_anthropic(provider_registry::DeclarativeClientParts parts) {
  AnthropicSettings settings;
  // Copied rather than moved, because the definition is still read below.
  settings.name = parts.definition.name;
  settings.known_models = std::move(parts.static_models);
  settings.dynamic_models = parts.definition.dynamic_models;
  settings.skip_canonical_filtering = parts.definition.skip_canonical_filtering;
  settings.options.preserve_thinking_context = parts.preserve_thinking_context;
  settings.options.preserve_unsigned_thinking = parts.preserve_unsigned_thinking;
  settings.options.emit_clear_thinking = parts.emit_clear_thinking;
  if (parts.definition.headers) {
    for (const auto& [name, value] : *parts.definition.headers) {
      // The value is kept in the settings as well because the beta header is assembled anew for
      // each post. Names are matched without regard to case.
      if (http::iequals(name, "anthropic-beta")) settings.default_beta = value;
    }
  }
  provider_registry::ProviderPtr p = std::make_shared<AnthropicProvider>(std::move(parts.client), std::move(settings));
  return p;
}

}  // namespace tovan::anthropic
