/*
 * Turns a host text and the runtime settings into a ready Ollama provider. Both builders fill an
 * OllamaSettings, lay the runtime settings over it and move it, together with a client, into a
 * shared OllamaProvider. They differ in where the client comes from: build_ollama makes one from
 * ollama_base_url and OLLAMA_TIMEOUT, while the declarative path takes the client it is handed.
 */
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/ollama/ollama_constructor.hpp"
#include "tovan/ollama/ollama_provider.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/ollama_settings.hpp"
#include "tovan/provider_registry/session_id_header.hpp"
#include "tovan/provider_registry/provider_settings.hpp"

namespace tovan::ollama {
namespace {

constexpr std::string_view kDefaultHost = "localhost";

// The input limit is replaced just when the runtime settings carry one, so an earlier value
// survives. The time-out and the usage flag are overwritten each time, and the defaults written in
// OllamaSettings do not outlast this call.
void apply_runtime(OllamaSettings& s, const provider_registry::OllamaRuntimeSettings& r) {
  if (r.input_limit) s.input_limit = *r.input_limit;
  s.stream_timeout_secs = r.stream_timeout;
  s.stream_usage = r.stream_usage;
}

}  // namespace

Result<std::string> ollama_base_url(const std::string& host) {
  const bool has_scheme = host.starts_with("http://") || host.starts_with("https://");
  const std::string text = has_scheme ? host : "http://" + host;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return fail("Invalid base URL: " + parsed.error().message());
  // An http(s) URL needs a host, as browsers' parsers insist.
  if (parsed->encoded_host().empty()) return fail("Invalid base URL: empty host");
  // The parse result is a view into `text`; the copy owns its characters and can be edited.
  boost::urls::url url(*parsed);
  // Only the bare loopback names mean "the server on this machine at its usual port".
  if (host == "localhost" || host == "127.0.0.1") url.set_port_number(11434);
  url.normalize_scheme();
  std::string out(url.buffer());
  if (url.encoded_path().empty()) out.insert(url.scheme().size() + 3 + url.encoded_authority().size(), "/");
  return out;
}

Result<provider_registry::ProviderPtr> build_ollama(std::optional<provider_registry::ProviderTlsSettings> tls) {
  // Unreadable settings fall back to their defaults; an empty host is a host given, and
  // fails as one rather than reaching the server on this machine.
  const std::string host = provider_registry::readable_text("OLLAMA_HOST", false).value_or(std::string(kDefaultHost));
  // A missing or unreadable time-out gives 600 seconds rather than an error; a bad host, in
  // contrast, ends the build on the next step, before a client is made.
  auto timeout = config::Config::global().get_param<std::uint64_t>("OLLAMA_TIMEOUT");
  const std::chrono::seconds seconds(timeout ? *timeout : 600);
  TOVAN_TRY(auto base, ollama_base_url(host));
  auto client = http::ApiClient::create(base, http::NoAuth{}, seconds, std::move(tls));
  if (!client) return fail(std::move(client.error()));
  OllamaSettings settings;
  apply_runtime(settings, provider_registry::OllamaRuntimeSettings::from_env());
  provider_registry::ProviderPtr p = std::make_shared<OllamaProvider>(
      std::move(*client).with_auth_provider(provider_registry::session_id_header()), std::move(settings));
  return p;
}

Result<provider_registry::ProviderPtr> finish_declarative_ollama(provider_registry::DeclarativeClientParts parts) {
  OllamaSettings settings;
  settings.name = parts.definition.name;
  settings.known_models = std::move(parts.static_models);
  settings.dynamic_models = parts.definition.dynamic_models;
  settings.skip_canonical_filtering = parts.definition.skip_canonical_filtering;
  // The argument of value_or is evaluated in any case, so the environment is read even when the
  // parts bring their own settings, which then win.
  apply_runtime(settings, parts.ollama_settings.value_or(provider_registry::OllamaRuntimeSettings::from_env()));
  provider_registry::ProviderPtr p = std::make_shared<OllamaProvider>(std::move(parts.client), std::move(settings));
  return p;
}

}  // namespace tovan::ollama
