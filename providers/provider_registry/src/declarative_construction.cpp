/*
 * Builds a provider from a declarative definition for the Anthropic, Ollama and Hugging Face
 * engines. Each builder resolves environment variables first, then checks the definition, picks
 * the authentication, sets up an HTTP client and gathers everything into one parts object. The
 * last step, finish, adds the session header and passes the parts to a finisher looked up by kind
 * in a process-wide, mutex-guarded table. A finisher must therefore be installed before a provider
 * of that kind is constructed, or construction ends in an error. The public construct functions
 * wrap the synchronous builders in tasks.
 */
#include <mutex>
#include <unordered_map>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/http/headers.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/command_auth.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/env_resolution.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"
#include "tovan/provider_registry/session_id_header.hpp"

namespace tovan::provider_registry {
namespace {

// Finishers are held by shared pointer so that a caller can take its own reference under the lock
// and use it after the lock is released.
struct Finishers {
  std::mutex mutex;
  std::unordered_map<int, std::shared_ptr<const ProviderFinisher>> by_kind;
};
Finishers& finishers() {
  // Created on first use, with initialization that the language makes thread-safe, so installing
  // from another file's static initializer does not depend on initialization order.
  static Finishers f;
  return f;
}

Result<ProviderPtr> finish(DeclarativeKind kind, std::string_view label, DeclarativeClientParts parts) {
  std::shared_ptr<const ProviderFinisher> f;
  {
    // The lock covers the lookup and nothing more. The finisher runs outside it, so it may itself
    // install or uninstall without deadlock, and the copied pointer keeps it alive if it is
    // uninstalled meanwhile.
    auto& t = finishers();
    std::lock_guard lock(t.mutex);
    auto it = t.by_kind.find(static_cast<int>(kind));
    if (it != t.by_kind.end()) f = it->second;
  }
  if (!f) return std::unexpected(not_built_error(label));
  parts.client = std::move(parts.client).with_auth_provider(session_id_header(parts.session_id_header));
  return (*f)(std::move(parts));
}

template <class T>
Result<T> from_text(std::expected<T, std::string> r) {
  // Turns a plain text error into the project's error type, so client calls can be used with the
  // TRY macros.
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

// Steps shared by the three engines, in their order.
Result<std::string> session_header(const DeclarativeProviderConfig& d) {
  auto h = resolve_session_id_header(d.session_id_header_override);
  // Resolution fails only for an override that is present and not a valid header name, so the
  // message has a name to show.
  if (!h) return fail("invalid HTTP header name: " + d.session_id_header_override.value_or(""));
  return *h;
}

Result<std::optional<std::vector<provider::ModelInfo>>> static_models(const DeclarativeProviderConfig& d) {
  std::optional<std::vector<provider::ModelInfo>> models;
  if (!d.models.empty()) models = d.models;
  // The comparison holds only for an explicit false; an unset `dynamic_models` passes. An empty
  // model list is handed on as no list, and it is an error only when dynamic lookup has been ruled
  // out.
  if (d.dynamic_models == false && !models) {
    return fail(fmt::format("Provider '{}' has dynamic_models: false but no static models listed; at least one entry "
                            "in `models` is required.",
                            d.name));
  }
  return models;
}

Result<> key_and_command(const DeclarativeProviderConfig& d) {
  if (d.auth && !d.api_key_env.empty()) {
    return fail(fmt::format("Provider '{}' sets both `api_key_env` and `auth.command`; these are mutually exclusive.",
                            d.name));
  }
  return {};
}

// A5: the key, or none.
Result<std::optional<std::string>> read_key(const DeclarativeProviderConfig& d) {
  // A command or an empty key name means there is nothing to look up. After that, an empty stored
  // value counts as no key, and a failed lookup is an error only if the definition requires
  // authentication.
  if (d.auth || d.api_key_env.empty()) return std::optional<std::string>{};
  auto v = config::Config::global().get_secret<std::string>(d.api_key_env);
  if (v) return v->empty() ? std::optional<std::string>{} : std::optional<std::string>(*v);
  if (d.requires_auth) return fail(fmt::format("missing required key {}: {}", d.api_key_env, v.error().message()));
  return std::optional<std::string>{};
}

std::chrono::seconds timeout_of(const DeclarativeProviderConfig& d) {
  // Without a configured timeout, requests get 600 seconds, which is ten minutes.
  return std::chrono::seconds(d.timeout_seconds.value_or(600));
}

// A8: the configured headers over the engine's initial map.
Result<http::ApiClient> with_extra_headers(http::ApiClient client, const DeclarativeProviderConfig& d,
                                           http::HeaderMap initial) {
  // Without configured headers the client comes back unchanged and `initial` is dropped, so a
  // caller with headers of its own must add them separately in that case.
  if (!d.headers) return client;
  for (const auto& [name, value] : *d.headers) {
    if (!http::valid_header_name(name)) return fail("invalid HTTP header name: " + name);
    if (!http::valid_header_value(value)) return fail("failed to parse header value");
    // Applied after the engine's own entries and once name and value have both passed. The error
    // for a bad value does not repeat the value.
    initial.set(name, value);
  }
  return from_text(std::move(client).with_default_headers(std::move(initial)));
}

// Dereferences `d.auth`, so callers must have checked that it is set.
http::ApiAuth command_auth(const DeclarativeProviderConfig& d, std::string header, std::string prefix) {
  return http::HeaderProvider{std::make_shared<CommandAuthProvider>(*d.auth, std::move(header), std::move(prefix))};
}

Result<DeclarativeProviderConfig> resolved(DeclarativeProviderConfig d) {
  TOVAN_TRY_VOID(resolve_env_vars(d));
  return d;
}

// Wraps a result that already exists. It is taken by value, so the coroutine frame owns it until
// the task is awaited.
Task<Result<ProviderPtr>> ready(Result<ProviderPtr> r) { co_return r; }

// The steps run in a fixed order and the first failure is returned, so reordering them changes
// which error a definition with several faults reports.
Result<ProviderPtr> build_anthropic(DeclarativeProviderConfig stored, std::optional<ProviderTlsSettings> tls) {
  TOVAN_TRY(auto d, resolved(std::move(stored)));
  TOVAN_TRY(auto header, session_header(d));
  TOVAN_TRY(auto models, static_models(d));
  TOVAN_TRY_VOID(key_and_command(d));
  TOVAN_TRY(auto key, read_key(d));
  http::ApiAuth auth = key ? http::ApiAuth(http::ApiKey{"x-api-key", *key}) : http::ApiAuth(http::NoAuth{});
  // read_key gives no key when a command is configured, so this replaces NoAuth and not a real
  // key.
  if (d.auth) auth = command_auth(d, "x-api-key", "");
  TOVAN_TRY(auto client, from_text(http::ApiClient::create(d.base_url, std::move(auth), timeout_of(d), tls)));
  // with_extra_headers would drop the version header when no headers are configured, so that case
  // sets it directly on the client. Otherwise it goes into the initial map, beneath the configured
  // ones.
  if (!d.headers) {
    TOVAN_TRY(auto with_version, from_text(std::move(client).with_header("anthropic-version", "2023-06-01")));
    client = std::move(with_version);
  } else {
    http::HeaderMap initial;
    initial.set("anthropic-version", "2023-06-01");
    TOVAN_TRY(auto with_headers, with_extra_headers(std::move(client), d, std::move(initial)));
    client = std::move(with_headers);
  }
  if (d.supports_streaming == false) {
    return fail("Anthropic provider does not support non-streaming mode. All Claude models support streaming. Please "
                "remove 'supports_streaming: false' from your provider configuration.");
  }
  DeclarativeClientParts parts{std::move(d), std::move(client), std::move(models), std::move(header), "", std::nullopt};
  // Read from `parts.definition` because `d` has been moved from by now.
  parts.preserve_thinking_context = parts.definition.preserves_thinking;
  parts.preserve_unsigned_thinking = parts.definition.preserves_thinking;
  parts.emit_clear_thinking = parts.definition.emit_clear_thinking;
  return finish(DeclarativeKind::Anthropic, "Anthropic", std::move(parts));
}

// Expects a lower-case host without a port; an IPv6 address keeps its brackets, as in the URL's
// own form.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

Result<std::string> ollama_host(const std::string& base_url) {
  const bool has_scheme = base_url.starts_with("http://") || base_url.starts_with("https://");
  const std::string text = has_scheme ? base_url : "http://" + base_url;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || parsed->encoded_host().empty()) {
    const std::string reason = parsed ? std::string("empty host") : parsed.error().message();
    return fail(fmt::format("Invalid base URL '{}': {}", base_url, reason));
  }
  boost::urls::url url(*parsed);
  // Host names compare without regard to case ("LocalHost" is the loopback too).
  url.normalize_authority();
  if (!has_scheme && !url.has_port() && is_loopback_host(std::string(url.encoded_host_and_port()))) {
    url.set_port_number(11434);
  }
  url.normalize_scheme();
  std::string out = std::string(url.scheme()) + "://" + std::string(url.encoded_authority());
  out += url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (url.has_query()) out += "?" + std::string(url.encoded_query());
  return out;
}

Result<ProviderPtr> build_ollama(DeclarativeProviderConfig stored, std::optional<ProviderTlsSettings> tls) {
  TOVAN_TRY(auto d, resolved(std::move(stored)));
  TOVAN_TRY(auto header, session_header(d));
  TOVAN_TRY(auto models, static_models(d));
  // Checked before the key, so a bad URL is reported ahead of a conflicting or missing key.
  TOVAN_TRY(auto host, ollama_host(d.base_url));
  TOVAN_TRY_VOID(key_and_command(d));
  TOVAN_TRY(auto key, read_key(d));
  http::ApiAuth auth = key ? http::ApiAuth(http::BearerToken{*key}) : http::ApiAuth(http::NoAuth{});
  if (d.auth) auth = command_auth(d, "Authorization", "Bearer ");
  TOVAN_TRY(auto client, from_text(http::ApiClient::create(host, std::move(auth), timeout_of(d), tls)));
  // The initial map is empty, so nothing is lost when no headers are configured and no separate
  // branch is needed.
  TOVAN_TRY(auto with_headers, with_extra_headers(std::move(client), d, {}));
  if (d.supports_streaming == false) {
    return fail("Ollama provider does not support non-streaming mode. All Ollama models support streaming. Please "
                "remove 'supports_streaming: false' from your provider configuration.");
  }
  DeclarativeClientParts parts{std::move(d), std::move(with_headers), std::move(models), std::move(header), "",
                               OllamaRuntimeSettings::from_env()};
  return finish(DeclarativeKind::Ollama, "Ollama", std::move(parts));
}

std::string strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Expects outer slashes to be stripped already. "v1/chat/completions" becomes "v1" and the bare
// "chat/completions" becomes empty; the leading slash in the tail keeps "v1/mychat/completions"
// whole.
std::string cut_chat_completions(std::string path) {
  if (path == "chat/completions") return "";
  constexpr std::string_view tail = "/chat/completions";
  if (path.ends_with(tail)) path.resize(path.size() - tail.size());
  return path;
}

// The path lives in one of two places: in `host` when the definition has no `base_path`, otherwise
// in `endpoint_prefix`.
struct HfTarget {
  std::string host;
  std::string endpoint_prefix;
  std::vector<std::pair<std::string, std::string>> query;
};

Result<HfTarget> huggingface_target(const DeclarativeProviderConfig& d) {
  auto parsed = boost::urls::parse_uri(d.base_url);
  if (!parsed) return fail(fmt::format("Invalid base URL '{}': {}", d.base_url, parsed.error().message()));
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  std::string origin = std::string(url.scheme()) + "://" + std::string(url.encoded_host());
  if (url.has_port()) {
    const auto port = url.port_number();
    const bool is_default = (url.scheme() == "https" && port == 443) || (url.scheme() == "http" && port == 80);
    if (!is_default) origin += ":" + std::string(url.port());
  }
  HfTarget t;
  // A parameter without "=" becomes an empty value, so "?a&b=1" gives ("a", "") and ("b", "1").
  for (auto param : url.params()) t.query.emplace_back(param.key, param.has_value ? param.value : std::string());
  if (!d.base_path) {
    auto path = cut_chat_completions(strip_slashes(std::string(url.path())));
    t.host = path.empty() ? origin : origin + "/" + path;
  } else {
    t.host = origin;
    auto prefix = cut_chat_completions(strip_slashes(*d.base_path));
    // The trailing slash is added only to a non-empty prefix, so an empty one does not turn into
    // "/".
    t.endpoint_prefix = prefix.empty() ? "" : prefix + "/";
  }
  return t;
}

Result<ProviderPtr> build_huggingface(DeclarativeProviderConfig stored, std::optional<ProviderTlsSettings> tls) {
  TOVAN_TRY(auto d, resolved(std::move(stored)));
  TOVAN_TRY(auto models, static_models(d));
  http::ApiAuth auth = http::NoAuth{};
  // A command takes precedence, then a configured key, then the stored sign-in. If neither a
  // command nor `requires_auth` is set, the client stays without credentials and `api_key_env` is
  // not read.
  if (d.auth) {
    TOVAN_TRY_VOID(key_and_command(d));
    auth = command_auth(d, "Authorization", "Bearer ");
  } else if (d.requires_auth) {
    bool need_sign_in = d.api_key_env.empty();
    if (!need_sign_in) {
      auto v = config::Config::global().get_secret<std::string>(d.api_key_env);
      if (v) {
        auth = http::BearerToken{*v};
      } else if (v.error().kind() == config::ConfigError::Kind::NotFound) {
        need_sign_in = true;
      } else {
        return std::unexpected(config::to_error(v.error()));
      }
    }
    if (need_sign_in) {
      // Checked while building, so missing credentials are reported now and not on the first
      // request.
      TOVAN_TRY(auto has, huggingface::has_credentials());
      if (!has) return fail(std::string(kHfTokenMissing));
      auth = http::HeaderProvider{std::make_shared<HuggingFaceAuthProvider>()};
    }
  }
  TOVAN_TRY(auto target, huggingface_target(d));
  TOVAN_TRY(auto header, session_header(d));
  TOVAN_TRY(auto client, from_text(http::ApiClient::create(target.host, std::move(auth), timeout_of(d), tls)));
  auto with_query = std::move(client).with_query_params(target.query);
  TOVAN_TRY(auto with_headers, with_extra_headers(std::move(with_query), d, {}));
  DeclarativeClientParts parts{std::move(d), std::move(with_headers), std::move(models), std::move(header),
                               target.endpoint_prefix, std::nullopt};
  return finish(DeclarativeKind::HuggingFace, "Hugging Face", std::move(parts));
}

#undef TRY_STEP

}  // namespace

// No override gives the default name. An invalid override gives nullopt, which session_header
// turns into an error, and a valid one is lowered, so "X-Session" becomes "x-session".
std::optional<std::string> resolve_session_id_header(const std::optional<std::string>& override_name) {
  if (!override_name) return std::string("agent-session-id");
  if (!http::valid_header_name(*override_name)) return std::nullopt;
  std::string lower = *override_name;
  // The cast to unsigned char is required because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Installing for a kind that already has a finisher replaces it; a construction that has already
// fetched the old one finishes with that one.
void install_provider_finisher(DeclarativeKind kind, std::shared_ptr<const ProviderFinisher> finisher) {
  auto& t = finishers();
  std::lock_guard lock(t.mutex);
  t.by_kind.insert_or_assign(static_cast<int>(kind), std::move(finisher));
}

// Removing a kind that isn't installed does nothing.
void uninstall_provider_finisher(DeclarativeKind kind) {
  auto& t = finishers();
  std::lock_guard lock(t.mutex);
  t.by_kind.erase(static_cast<int>(kind));
}

Result<ProviderPtr> build_builtin_huggingface(std::optional<ProviderTlsSettings> tls) {
  DeclarativeProviderConfig d;
  d.name = "huggingface";
  d.display_name = "Hugging Face";
  auto host = config::Config::global().get_param<std::string>("HF_HOST");
  // Any failure to read HF_HOST, not just its absence, falls back to the public router address.
  d.base_url = host ? *host : "https://router.huggingface.co/v1";
  d.requires_auth = true;
  return build_huggingface(std::move(d), std::move(tls));
}

Task<Result<ProviderPtr>> construct_anthropic_provider(DeclarativeProviderConfig d, std::optional<ProviderTlsSettings> tls) {
  // The build runs during this call, not when the task is awaited, so blocking work such as key
  // lookup happens on the calling thread.
  return ready(build_anthropic(std::move(d), std::move(tls)));
}
Task<Result<ProviderPtr>> construct_ollama_provider(DeclarativeProviderConfig d, std::optional<ProviderTlsSettings> tls) {
  return ready(build_ollama(std::move(d), std::move(tls)));
}
Task<Result<ProviderPtr>> construct_huggingface_provider(DeclarativeProviderConfig d,
                                                         std::optional<ProviderTlsSettings> tls) {
  return ready(build_huggingface(std::move(d), std::move(tls)));
}

}  // namespace tovan::provider_registry
