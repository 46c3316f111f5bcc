#pragma once
// Reading provider settings from the configuration store, as the provider constructors do.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"

namespace tovan::provider_registry {

// A setting as text; an absent one is none, a value that cannot be read is an error.
inline Result<std::optional<std::string>> text_setting(std::string_view key, bool secret) {
  const auto& cfg = config::Config::global();
  auto v = secret ? cfg.get_secret<Json>(key) : cfg.get_param<Json>(key);
  if (!v) {
    if (v.error().kind() == config::ConfigError::Kind::NotFound) return std::optional<std::string>{};
    return std::unexpected(config::to_error(v.error()));
  }
  if (v->is_null()) return std::optional<std::string>{};
  if (v->is_string()) {
    auto s = v->get<std::string>();
    return s.empty() ? std::optional<std::string>{} : std::optional<std::string>(std::move(s));
  }
  return std::optional<std::string>(v->dump());
}

// A secret the kind does well without (extra headers and the like). A run whose key is in
// the environment needs no secrets file, so a file that cannot be read holds none of it;
// the key's own lookup still names the file and the line.
inline std::optional<std::string> optional_secret(std::string_view key) {
  auto v = text_setting(key, true);
  return v ? std::move(*v) : std::nullopt;
}

// A secret the kind cannot work without.
inline Result<std::string> required_secret(std::string_view key) {
  TOVAN_TRY(auto v, text_setting(key, true));
  if (!v) return std::unexpected(config::to_error(config::ConfigError::not_found(std::string(key))));
  return std::move(*v);
}

// A text setting the kind cannot work without; any read error, the absent key included.
inline Result<std::string> required_param(std::string_view key) {
  auto v = config::Config::global().get_param<std::string>(key);
  if (!v) return std::unexpected(config::to_error(v.error()));
  return std::move(*v);
}

// A text that counts only when it can be read; read errors count as absent.
inline std::optional<std::string> readable_text(std::string_view key, bool secret) {
  const auto& cfg = config::Config::global();
  auto v = secret ? cfg.get_secret<std::string>(key) : cfg.get_param<std::string>(key);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A text setting, or the fallback when it is absent, empty or cannot be read.
inline std::string text_or(std::string_view key, std::string_view fallback) {
  auto v = text_setting(key, false);
  return v && *v ? std::move(**v) : std::string(fallback);
}

// A secret as stored, an empty text included; only an absent or unreadable one fails.
inline Result<std::string> secret_as_stored(std::string_view key) {
  auto v = config::Config::global().get_secret<Json>(key);
  if (!v) return std::unexpected(config::to_error(v.error()));
  if (v->is_null()) return std::unexpected(config::to_error(config::ConfigError::not_found(std::string(key))));
  return v->is_string() ? v->get<std::string>() : v->dump();
}

// The same, and only when it is not empty.
inline std::optional<std::string> non_empty_text(std::string_view key, bool secret) {
  auto v = readable_text(key, secret);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// GEMINI25_THINKING_BUDGET; any value that is not a 32-bit integer counts as no budget.
inline std::optional<std::int32_t> thinking_budget_setting() {
  auto text = text_setting("GEMINI25_THINKING_BUDGET", false);
  if (!text || !*text) return std::nullopt;
  const std::string& s = **text;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace tovan::provider_registry
