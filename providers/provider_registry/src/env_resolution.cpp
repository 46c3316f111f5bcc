/*
 * Fills in a declarative config from configured variables. resolve_env_vars expands ${NAME}
 * placeholders in base_url and derives supports_streaming from variables whose names end in
 * _STREAMING. Results are written to the config only at the end, so a failed expansion leaves it
 * unchanged.
 */
#include "tovan/provider_registry/env_resolution.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"

namespace tovan::provider_registry {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::string> lookup_text(const EnvVarConfig& var) {
  const auto& cfg = config::Config::global();
  auto v = var.secret ? cfg.get_secret<std::string>(var.name) : cfg.get_param<std::string>(var.name);
  if (!v) return std::nullopt;
  return *v;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a value containing its own placeholder cannot
  // loop forever.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

Result<std::string> expand_env_placeholders(std::string_view input, const std::vector<EnvVarConfig>& vars) {
  std::string text(input);
  // Variables apply in list order to the same text, so a value holding a later variable's
  // placeholder is expanded in turn.
  for (const auto& var : vars) {
    const std::string placeholder = "${" + var.name + "}";
    if (text.find(placeholder) == std::string::npos) continue;
    auto value = lookup_text(var);
    if (!value) value = var.default_value;
    if (!value) {
      if (var.required) return fail(fmt::format("Required environment variable {} is not set", var.name));
      // An optional variable with no value leaves its placeholder in the text.
      continue;
    }
    replace_all(text, placeholder, *value);
  }
  return text;
}

Result<> resolve_env_vars(DeclarativeProviderConfig& d) {
  if (!d.env_vars) return {};
  TOVAN_TRY(auto url, expand_env_placeholders(d.base_url, *d.env_vars));
  std::optional<bool> streaming = d.supports_streaming;
  const auto& cfg = config::Config::global();
  for (const auto& var : *d.env_vars) {
    if (!var.name.ends_with("_STREAMING")) continue;
    if (auto text = cfg.get_param<std::string>(var.name)) {
      // Text "True" turns streaming on and other text, such as "yes", turns it off. The last
      // matching variable with a value wins.
      streaming = lower(*text) == "true";
    } else if (auto flag = cfg.get_param<bool>(var.name)) {
      streaming = *flag;
    } else if (var.default_value) {
      streaming = lower(*var.default_value) == "true";
    }
  }
  d.base_url = std::move(url);
  d.supports_streaming = streaming;
  return {};
}

}  // namespace tovan::provider_registry
