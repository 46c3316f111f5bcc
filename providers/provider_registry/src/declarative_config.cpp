/*
 * Turns JSON into provider definitions and checks field types on the way. Text goes through parse
 * to from_json, which hands models, auth and setup to their own readers and comes back with either
 * a full definition or one error message. Field readers don't stop at a type error: they record
 * the first one and carry on, so a result may be used only after the recorded error has been
 * checked. The folder loader runs the same path over a directory of files and keeps each file's
 * failure apart from the definitions that did load.
 */
#include "tovan/provider_registry/declarative_config.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tovan/base/json.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/json/document.hpp"

namespace tovan::provider_registry {
namespace {


// Reads the fields of one object, remembering the first type error.
class Reader {
public:
  // Keeps a reference to the JSON object, not a copy, so the object must outlive the reader. The
  // second argument names the object in error messages.
  Reader(const Json& j, std::string what) : j_(j), what_(std::move(what)) {}

  // Treats an explicit null like an absent key, so readers built on this accept null for optional
  // fields and report it as missing for required ones. The pointer refers into the object being
  // read.
  const Json* field(const char* key) {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Later problems are dropped once one is held, so the message a user sees depends on the order
  // in which the caller reads the fields.
  void bad(const char* key, const char* expected) {
    if (!error_) error_ = fmt::format("invalid type for `{}` in {}: expected {}", key, what_, expected);
  }
  void missing(const char* key) {
    if (!error_) error_ = fmt::format("missing field `{}` in {}", key, what_);
  }
  // Returns true only when a string was stored. On a wrong type or an absent key `out` keeps its
  // earlier value, which is how defaults survive.
  bool text(const char* key, std::string& out, bool required) {
    const auto* v = field(key);
    if (!v) {
      if (required) missing(key);
      return false;
    }
    if (!v->is_string()) {
      bad(key, "a string");
      return false;
    }
    out = v->get<std::string>();
    return true;
  }
  void opt_text(const char* key, std::optional<std::string>& out) {
    std::string s;
    if (text(key, s, false)) out = std::move(s);
  }
  void flag(const char* key, bool& out) {
    const auto* v = field(key);
    if (!v) return;
    if (!v->is_boolean()) return bad(key, "a boolean");
    out = v->get<bool>();
  }
  // Checks for the key first so that an absent flag stays unset instead of becoming false. A wrong
  // type still stores false, but the recorded error makes the caller discard the object.
  void opt_flag(const char* key, std::optional<bool>& out) {
    bool b = false;
    if (field(key)) {
      flag(key, b);
      out = b;
    }
  }
  void opt_u64(const char* key, std::optional<std::uint64_t>& out) {
    const auto* v = field(key);
    if (!v) return;
    // Parsed text such as 30 passes; -30 and 30.0 are refused, because the JSON library stores
    // them as signed and floating-point numbers.
    if (!v->is_number_unsigned()) return bad(key, "an unsigned integer");
    out = v->get<std::uint64_t>();
  }
  // Appends to `out` as it goes, so a bad element in the middle leaves the earlier ones in place.
  // Callers must check the error before using the list.
  void texts(const char* key, std::vector<std::string>& out) {
    const auto* v = field(key);
    if (!v) return;
    if (!v->is_array()) return bad(key, "an array of strings");
    for (const auto& e : *v) {
      if (!e.is_string()) return bad(key, "an array of strings");
      out.push_back(e.get<std::string>());
    }
  }
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  void adopt(const Error& e) {
    if (!error_) error_ = e.message();
  }

private:
  // Borrowed from the caller; see the constructor for the lifetime it needs.
  const Json& j_;
  std::string what_;
  std::optional<std::string> error_;
};

// Reads every field before looking at the error, so a model with several faults reports the
// earliest one in reading order, starting with `name`.
Result<provider::ModelInfo> model_from_json(const Json& j) {
  if (!j.is_object()) return fail("invalid type for a model: expected an object");
  Reader r(j, "model");
  provider::ModelInfo m;
  r.text("name", m.name, true);
  r.opt_u64("context_limit", m.context_limit);
  for (const char* key : {"input_token_cost", "output_token_cost"}) {
    if (const auto* v = r.field(key)) {
      // Integers are accepted as well as fractions, and both are stored as double: a cost of 3
      // becomes 3.0.
      if (!v->is_number()) {
        r.bad(key, "a number");
      } else {
        (std::string_view(key) == "input_token_cost" ? m.input_token_cost : m.output_token_cost) = v->get<double>();
      }
    }
  }
  r.opt_text("currency", m.currency);
  r.opt_flag("supports_cache_control", m.supports_cache_control);
  r.opt_text("resolved_model", m.resolved_model);
  // Goes through a plain bool so that the optional member ends up set: a model without `reasoning`
  // reads as false, not as unknown.
  bool reasoning = false;
  r.flag("reasoning", reasoning);
  m.reasoning = reasoning;
  r.opt_text("thinking_preservation_format", m.thinking_preservation_format);
  if (const auto* v = r.field("request_params")) m.request_params = *v;
  if (r.error()) return fail(*r.error());
  return m;
}

// "`a`, `b`, `c`": the accepted names in a reader's error text.
std::string listed(std::span<const std::string_view> names) {
  std::string out;
  // The separator depends on whether anything has been written yet, so {"agent", "model"} gives
  // "`agent`, `model`" and an empty list gives an empty string.
  for (const auto name : names) out += (out.empty() ? "`" : ", `") + std::string(name) + "`";
  return out;
}

// One of the enumeration's values, spelled exactly; the error names the text and the values.
bool variant(Reader& r, const Json& j, const char* key, std::span<const std::string_view> values,
             std::string& out) {
  // Looks the key up directly instead of through Reader::field, so a null is a type error here and
  // not an absent key. The return value says whether the key was present, even with a bad value,
  // which lets the caller tell missing from invalid.
  auto it = j.find(key);
  if (it == j.end()) return false;
  if (!it->is_string()) {
    r.bad(key, "a string");
    return true;
  }
  const auto text = it->get<std::string>();
  if (std::ranges::find(values, std::string_view(text)) == values.end()) {
    r.fail(fmt::format("unknown variant `{}`, expected one of {}", text, listed(values)));
  } else {
    out = text;
  }
  return true;
}

// A boolean, a list or an object where null is no value at all.
bool present_not_null(Reader& r, const Json& j, const char* key, const char* expected) {
  // Returns true only for a present, non-null value, so the caller can go on to the ordinary
  // reader. That reader alone would let null pass as absent.
  auto it = j.find(key);
  if (it == j.end()) return false;
  if (it->is_null()) r.bad(key, expected);
  return !it->is_null();
}

// The set-up record is read strictly: its eleven keys only, its three enumerations spelled
// exactly, the three required ones reported in the order category, setup_method, group.
Result<provider::ProviderSetupMetadata> setup_from_json(const Json& j) {
  static constexpr std::string_view kKeys[] = {"category",     "acp",          "setup_method",
                                               "group",        "docs_url",     "aliases",
                                               "native_connect_query", "binary_name", "setup_capabilities",
                                               "show_only_when_installed", "field_overrides"};
  static constexpr std::string_view kCategories[] = {"agent", "model"};
  static constexpr std::string_view kMethods[] = {"none",  "single_api_key",    "config_fields",
                                                  "host_with_oauth_fallback", "oauth_browser",
                                                  "oauth_device_code", "cloud_credentials", "local", "cli_auth"};
  static constexpr std::string_view kGroups[] = {"default", "additional"};
  if (!j.is_object()) return fail("invalid type for `setup`: expected an object");
  // Unknown keys are refused before any value is read, so a misspelled key is reported ahead of
  // every other fault in the record.
  for (const auto& [key, value] : j.items()) {
    if (std::ranges::find(kKeys, std::string_view(key)) == std::end(kKeys)) {
      return fail(fmt::format("unknown field `{}`, expected one of {}", key, listed(kKeys)));
    }
  }
  Reader r(j, "setup");
  provider::ProviderSetupMetadata s;
  // The three presence results are kept and judged at the end, so a wrong type or spelling
  // elsewhere in the record is reported before a missing required key.
  const bool category = variant(r, j, "category", kCategories, s.category);
  if (present_not_null(r, j, "acp", "a boolean")) r.flag("acp", s.acp);
  const bool method = variant(r, j, "setup_method", kMethods, s.setup_method);
  const bool group = variant(r, j, "group", kGroups, s.group);
  r.opt_text("docs_url", s.docs_url);
  if (present_not_null(r, j, "aliases", "an array of strings")) r.texts("aliases", s.aliases);
  r.opt_text("native_connect_query", s.native_connect_query);
  r.opt_text("binary_name", s.binary_name);
  if (present_not_null(r, j, "setup_capabilities", "an object")) {
    const auto& caps = j.at("setup_capabilities");
    if (!caps.is_object()) return fail("invalid type for `setup_capabilities` in setup: expected an object");
    Reader c(caps, "setup_capabilities");
    // Once `setup_capabilities` is given, all three flags must be in it. A null flag counts as
    // missing, and the flag read that follows then does nothing, because the key lookup yields no
    // value.
    for (auto [key, out] : {std::pair{"install", &s.setup_capabilities.install},
                            std::pair{"auth", &s.setup_capabilities.auth},
                            std::pair{"auth_status", &s.setup_capabilities.auth_status}}) {
      if (!c.field(key)) c.missing(key);
      c.flag(key, *out);
    }
    // A nested fault returns at once, ahead of anything already held for the outer record: with a
    // bad `category` and no `install`, the message is about `install`.
    if (c.error()) return fail(*c.error());
  }
  if (present_not_null(r, j, "show_only_when_installed", "a boolean")) {
    r.flag("show_only_when_installed", s.show_only_when_installed);
  }
  if (present_not_null(r, j, "field_overrides", "an array")) {
    const auto& list = j.at("field_overrides");
    if (!list.is_array()) return fail("invalid type for `field_overrides` in setup: expected an array");
    // Each override has its own reader, and the first faulty entry ends the whole read. `key` and
    // `label` are required, the other two may be null or absent.
    for (const auto& e : list) {
      if (!e.is_object()) return fail("invalid type for a field override: expected an object");
      Reader o(e, "field override");
      provider::ProviderSetupFieldOverride f;
      o.text("key", f.key, true);
      o.text("label", f.label, true);
      o.opt_text("placeholder", f.placeholder);
      o.opt_text("default_value", f.default_value);
      if (o.error()) return fail(*o.error());
      s.field_overrides.push_back(std::move(f));
    }
  }
  if (r.error()) return fail(*r.error());
  for (const auto& [given, key] : {std::pair{category, "category"}, std::pair{method, "setup_method"},
                                   std::pair{group, "group"}}) {
    if (!given) return fail(fmt::format("missing field `{}` in setup", key));
  }
  return s;
}

}  // namespace

// Matches the spelling exactly, case included. Each engine has a short and a `_compatible`
// spelling, and the difference is lost in the returned value.
std::optional<ProviderEngine> engine_from_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ProviderEngine>, 6> names{{
      {"openai", ProviderEngine::OpenAI},
      {"openai_compatible", ProviderEngine::OpenAI},
      {"anthropic", ProviderEngine::Anthropic},
      {"anthropic_compatible", ProviderEngine::Anthropic},
      {"ollama", ProviderEngine::Ollama},
      {"ollama_compatible", ProviderEngine::Ollama},
  }};
  for (const auto& [spelled, engine] : names) {
    if (name == spelled) return engine;
  }
  return std::nullopt;
}

std::string_view compatible_name(ProviderEngine engine) {
  switch (engine) {
    case ProviderEngine::OpenAI: return "openai_compatible";
    case ProviderEngine::Ollama: return "ollama_compatible";
    case ProviderEngine::Anthropic: return "anthropic_compatible";
  }
  // Reached only if the enum holds a value outside its three enumerators; the switch has no
  // default label for that.
  return "openai_compatible";
}

// More lenient than the lookup in from_json: " OpenAI " is trimmed and lowered to "openai" and
// accepted here, but refused in a definition file. The error quotes the text as it was given.
Result<ProviderEngine> provider_engine_from_str(std::string_view text) {
  if (auto engine = engine_from_name(base::ascii_lower(base::trim_whitespace(text)))) return *engine;
  return fail(fmt::format("Invalid provider type: {}", text));
}

std::string_view to_string(ProviderEngine engine) {
  switch (engine) {
    case ProviderEngine::OpenAI:
      return "openai";
    case ProviderEngine::Ollama:
      return "ollama";
    case ProviderEngine::Anthropic:
      return "anthropic";
  }
  return "openai";
}

// Unset optionals are written as null, which from_json reads back as unset, so both fields survive
// a round trip.
Json AuthConfig::to_json() const {
  Json j;
  j["command"] = command;
  j["args"] = args;
  j["refresh_interval"] = refresh_interval;
  j["timeout_seconds"] = timeout_seconds ? Json(*timeout_seconds) : Json(nullptr);
  j["cwd"] = cwd ? Json(*cwd) : Json(nullptr);
  return j;
}

Result<AuthConfig> AuthConfig::from_json(const Json& j) {
  if (!j.is_object()) return fail("invalid type for `auth`: expected an object");
  Reader r(j, "auth");
  AuthConfig a;
  r.text("command", a.command, true);
  r.texts("args", a.args);
  // Read through a temporary so that an absent `refresh_interval` leaves the default set by
  // AuthConfig in place.
  std::optional<std::uint64_t> refresh;
  r.opt_u64("refresh_interval", refresh);
  if (refresh) a.refresh_interval = *refresh;
  r.opt_u64("timeout_seconds", a.timeout_seconds);
  r.opt_text("cwd", a.cwd);
  if (r.error()) return fail(*r.error());
  return a;
}

// Two kinds of error meet here. Faults found by the reader `r` wait until the end, while an
// unknown engine, a wrong container type or a fault inside a nested object returns immediately and
// so wins over a waiting one.
Result<DeclarativeProviderConfig> DeclarativeProviderConfig::from_json(const Json& j) {
  if (!j.is_object()) return fail("invalid type: expected struct DeclarativeProviderConfig");
  Reader r(j, "provider definition");
  DeclarativeProviderConfig d;
  r.text("name", d.name, true);
  std::string engine;
  if (r.text("engine", engine, true)) {
    auto parsed = engine_from_name(engine);
    if (!parsed) {
      return fail(fmt::format(
          "unknown variant `{}`, expected one of `openai`, `openai_compatible`, `ollama`, `ollama_compatible`, "
          "`anthropic`, `anthropic_compatible`",
          engine));
    }
    d.engine = *parsed;
  }
  r.text("display_name", d.display_name, true);
  r.opt_text("description", d.description);
  // Optional, so the result is ignored and an absent key leaves the member at its initial value.
  r.text("api_key_env", d.api_key_env, false);
  r.text("base_url", d.base_url, true);
  if (const auto* models = r.field("models")) {
    if (!models->is_array()) return fail("invalid type for `models`: expected an array");
    for (const auto& m : *models) {
      TOVAN_TRY(auto parsed, model_from_json(m));
      d.models.push_back(std::move(parsed));
    }
  }
  if (const auto* headers = r.field("headers")) {
    if (!headers->is_object()) return fail("invalid type for `headers`: expected an object of strings");
    // Filled apart and assigned once every value has proved to be a string. An empty object gives
    // a set but empty map, while null or no key leaves the headers unset; provider construction
    // tells these two apart.
    std::map<std::string, std::string> map;
    for (const auto& [k, v] : headers->items()) {
      if (!v.is_string()) return fail("invalid type for `headers`: expected an object of strings");
      map[k] = v.get<std::string>();
    }
    d.headers = std::move(map);
  }
  r.opt_text("session_id_header_override", d.session_id_header_override);
  r.opt_u64("timeout_seconds", d.timeout_seconds);
  r.opt_flag("supports_streaming", d.supports_streaming);
  r.flag("requires_auth", d.requires_auth);
  r.opt_text("catalog_provider_id", d.catalog_provider_id);
  r.opt_text("base_path", d.base_path);
  if (const auto* vars = r.field("env_vars")) {
    if (!vars->is_array()) return fail("invalid type for `env_vars`: expected an array");
    // As with the headers, an empty array gives a set, empty list and not an unset one, and the
    // writer keeps that difference as [] against null.
    std::vector<EnvVarConfig> list;
    for (const auto& e : *vars) {
      if (!e.is_object()) return fail("invalid type for an env var: expected an object");
      Reader v(e, "env var");
      EnvVarConfig c;
      v.text("name", c.name, true);
      v.opt_text("description", c.description);
      v.opt_text("default", c.default_value);
      v.flag("required", c.required);
      v.flag("secret", c.secret);
      v.opt_flag("primary", c.primary);
      if (v.error()) return fail(*v.error());
      list.push_back(std::move(c));
    }
    d.env_vars = std::move(list);
  }
  if (const auto* auth = r.field("auth")) {
    TOVAN_TRY(auto a, AuthConfig::from_json(*auth));
    d.auth = std::move(a);
  }
  r.opt_flag("dynamic_models", d.dynamic_models);
  r.flag("skip_canonical_filtering", d.skip_canonical_filtering);
  r.opt_text("model_doc_link", d.model_doc_link);
  // A link made up of whitespace alone is treated as no link.
  if (d.model_doc_link && base::trim_whitespace(*d.model_doc_link).empty()) d.model_doc_link.reset();
  r.texts("setup_steps", d.setup_steps);
  r.flag("toolshim", d.toolshim);
  // Absent, it follows the engine: only the OpenAI format carries thinking back.
  if (j.contains("preserves_thinking")) {
    // The enclosing test uses contains, so null does not count as absent and fall back to the
    // engine's default; it is recorded as a type error.
    if (j.at("preserves_thinking").is_null()) r.bad("preserves_thinking", "a boolean");
    r.flag("preserves_thinking", d.preserves_thinking);
  } else {
    // Needs the engine parsed above, so this step must stay after it. If the engine was missing,
    // the value comes from a default engine, but the recorded error discards the definition.
    d.preserves_thinking = d.engine == ProviderEngine::OpenAI;
  }
  r.flag("emit_clear_thinking", d.emit_clear_thinking);
  if (const auto* setup = r.field("setup")) {
    TOVAN_TRY(auto s, setup_from_json(*setup));
    d.setup = std::move(s);
  }
  if (r.error()) return fail(*r.error());
  return d;
}

Result<DeclarativeProviderConfig> DeclarativeProviderConfig::parse(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return fail(doc.error().message());
  return from_json(doc->value());
}

// One bad file does not stop the load: its message goes to `failures` and the rest are still read.
// The call itself fails only when listing the folder reports an error; a folder that doesn't exist
// gives an empty result.
Result<CustomProviderFiles> load_custom_providers_dir(const std::filesystem::path& folder) {
  CustomProviderFiles out;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return out;
  std::vector<std::filesystem::path> files;
  // Both the constructor and increment report through `ec`, which is tested before the iterator is
  // used. An error ends the loop and is turned into a failure just after it.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // The extension match is case-sensitive, so "a.JSON" is skipped, as is a directory named
    // "a.json".
    if (it->path().extension() == ".json" && it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) return fail(fmt::format("Failed to read directory {}: {}", folder.string(), ec.message()));
  // Directory iteration has no specified order; sorting makes the order of definitions and
  // failures repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    // A file that could not be opened leaves the stream in a failed state, which is caught here
    // before its empty text reaches the parser.
    if (!in) {
      out.failures.push_back(fmt::format("Failed to read {}", file.string()));
      continue;
    }
    auto d = DeclarativeProviderConfig::parse(ss.str());
    if (!d) {
      out.failures.push_back(fmt::format("Failed to parse {}: {}", file.string(), d.error().message()));
      continue;
    }
    out.definitions.push_back(std::move(*d));
  }
  return out;
}

}  // namespace tovan::provider_registry
