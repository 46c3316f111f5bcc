#include "tovan/extension/extension_config.hpp"

#include <array>

#include <fmt/format.h>

#include "entry_reader.hpp"
#include "tovan/base/try.hpp"
#include "tovan/extension/extension_name.hpp"

namespace tovan::extension {

namespace detail {

namespace {

using json::Node;
using json::ObjectReader;
using StringList = std::vector<std::string>;
using OptText = std::optional<std::string>;

constexpr std::array<std::string_view, 4> kConfigTags = {"stdio", "builtin", "platform", "streamable_http"};
constexpr std::array<std::string_view, 4> kDtoTags = {"builtin", "platform", "stdio", "streamable_http"};
constexpr std::array<ExtensionKind, 4> kDtoKinds = {ExtensionKind::builtin, ExtensionKind::platform,
                                                    ExtensionKind::stdio, ExtensionKind::streamable_http};
constexpr std::array<std::string_view, 4> kKindNames = {"Stdio", "Builtin", "Platform", "StreamableHttp"};

std::string_view type_name(EntryForm form) {
  switch (form) {
    case EntryForm::config: return "ExtensionConfig";
    case EntryForm::recipe: return "RecipeExtensionConfigInternal";
    case EntryForm::dto: return "RecipeExtensionDto";
  }
  return "ExtensionConfig";
}

// Fields of the common reader, asked in declaration order so that the positional form
// and the missing-field order follow it.
struct Fields {
  ObjectReader& r;
  EntryForm form;

  std::string name() { return r.required<std::string>("name"); }
  OptText description() { return r.defaulted<OptText>("description", std::nullopt); }
  // Optional fields that the positional form must carry in the configuration and recipe
  // forms; the transfer form lets them be left off.
  template <class T>
  std::optional<T> held_optional(json::Keys keys, bool must_be_present) {
    if (must_be_present) return r.optional<T>(keys);
    return r.defaulted<std::optional<T>>(keys, std::nullopt);
  }
  OptText opt_text(json::Keys keys) { return r.defaulted<OptText>(keys, std::nullopt); }
  StringList list(json::Keys keys) { return r.defaulted<StringList>(keys, {}); }
  Envs::Map map(json::Keys keys) { return r.defaulted<Envs::Map>(keys, {}); }
  std::optional<bool> bundled() { return r.defaulted<std::optional<bool>>("bundled", std::nullopt); }
  std::optional<StringList> available_tools() {
    if (form == EntryForm::dto) return r.defaulted<std::optional<StringList>>("available_tools", std::nullopt);
    return r.defaulted<StringList>("available_tools", {});
  }
};

}  // namespace

json::Result<RawEntry> read_entry(const Node& node, EntryForm form, bool accept_index) {
  const std::string_view type = type_name(form);
  const auto& tags = form == EntryForm::dto ? kDtoTags : kConfigTags;
  json::TagOptions tag_options;
  tag_options.accept_index = accept_index;
  TOVAN_TRY(auto tagged, json::read_tagged(node, "type", fmt::format("internally tagged enum {}", type), tags, tag_options));
  const ExtensionKind kind =
      form == EntryForm::dto ? kDtoKinds[tagged.variant] : static_cast<ExtensionKind>(tagged.variant);

  ObjectReader r = tagged.fields(
      fmt::format("struct variant {}::{}", type, kKindNames[static_cast<std::size_t>(kind)]));
  Fields f{r, form};
  const bool strict = form != EntryForm::dto;
  RawEntry out;
  switch (kind) {
    case ExtensionKind::stdio: {
      StdioExtension k;
      k.name = f.name();
      out.description = f.description();
      k.cmd = r.required<std::string>("cmd");
      k.args = strict ? r.required<StringList>("args") : f.list("args");
      out.envs = form == EntryForm::config ? f.map({"envs", "env"}) : f.map("envs");
      k.env_keys = f.list("env_keys");
      k.timeout = f.held_optional<std::uint64_t>("timeout", strict);
      k.cwd = f.opt_text("cwd");
      k.bundled = f.bundled();
      out.available_tools = f.available_tools();
      out.config = std::move(k);
      break;
    }
    case ExtensionKind::builtin: {
      BuiltinExtension k;
      k.name = f.name();
      out.description = f.description();
      k.display_name = f.held_optional<std::string>("display_name", strict);
      k.timeout = f.held_optional<std::uint64_t>("timeout", strict);
      k.bundled = f.bundled();
      out.available_tools = f.available_tools();
      out.config = std::move(k);
      break;
    }
    case ExtensionKind::platform: {
      PlatformExtension k;
      k.name = f.name();
      out.description = f.description();
      k.display_name = f.held_optional<std::string>("display_name", form == EntryForm::config);
      k.bundled = f.bundled();
      out.available_tools = f.available_tools();
      out.config = std::move(k);
      break;
    }
    case ExtensionKind::streamable_http: {
      StreamableHttpExtension k;
      k.name = f.name();
      out.description = f.description();
      k.uri = r.required<std::string>("uri");
      out.envs = f.map("envs");
      k.env_keys = f.list("env_keys");
      k.headers = f.map("headers");
      k.timeout = f.held_optional<std::uint64_t>("timeout", strict);
      k.socket = f.opt_text("socket");
      k.client_id = f.opt_text("client_id");
      k.client_secret_key = f.opt_text("client_secret_key");
      k.scopes = f.list("scopes");
      k.bundled = f.bundled();
      out.available_tools = f.available_tools();
      out.config = std::move(k);
      break;
    }
  }
  TOVAN_TRY_VOID(r.finish());
  return out;
}

}  // namespace detail

namespace {

template <class F>
decltype(auto) visit_common(const ExtensionConfig::Kind& kind, F&& f) {
  return std::visit([&](const auto& k) -> decltype(auto) { return f(k); }, kind);
}

ExtensionConfig finish_config(detail::RawEntry raw) {
  ExtensionConfig config = std::move(raw.config);
  std::visit(
      [&](auto& k) {
        k.description = raw.description.value_or("");
        k.available_tools = raw.available_tools.value_or(std::vector<std::string>{});
        if constexpr (requires { k.envs; }) k.envs = Envs::create(std::move(raw.envs));
      },
      config.kind());
  return config;
}

json::Result<ExtensionConfig> read_config(const json::Node& node, bool accept_index) {
  TOVAN_TRY(auto raw, detail::read_entry(node, detail::EntryForm::config, accept_index));
  return finish_config(std::move(raw));
}

Json text_list(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

Json text_map(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string_view ExtensionConfig::tag() const { return detail::kConfigTags[kind_.index()]; }

const std::string& ExtensionConfig::name() const {
  return visit_common(kind_, [](const auto& k) -> const std::string& { return k.name; });
}

const std::string& ExtensionConfig::description() const {
  return visit_common(kind_, [](const auto& k) -> const std::string& { return k.description; });
}

const std::vector<std::string>& ExtensionConfig::available_tools() const {
  return visit_common(kind_, [](const auto& k) -> const std::vector<std::string>& { return k.available_tools; });
}

std::string ExtensionConfig::key() const { return normalize_extension_name(name()); }

json::Result<ExtensionConfig> ExtensionConfig::from_json(const json::Node& node) { return read_config(node, false); }

json::Result<ExtensionConfig> ExtensionConfig::from_config_entry(const json::Node& node) {
  return read_config(node, true);
}

Json ExtensionConfig::to_value() const {
  Json v = Json::object();
  v["type"] = std::string(tag());
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        v["name"] = k.name;
        v["description"] = k.description;
        if constexpr (std::is_same_v<K, StdioExtension>) {
          v["cmd"] = k.cmd;
          v["args"] = text_list(k.args);
          v["envs"] = text_map(k.envs.entries());
          v["env_keys"] = text_list(k.env_keys);
          v["timeout"] = or_null(k.timeout);
          v["cwd"] = or_null(k.cwd);
        } else if constexpr (std::is_same_v<K, BuiltinExtension>) {
          v["display_name"] = or_null(k.display_name);
          v["timeout"] = or_null(k.timeout);
        } else if constexpr (std::is_same_v<K, PlatformExtension>) {
          v["display_name"] = or_null(k.display_name);
        } else {
          v["uri"] = k.uri;
          v["envs"] = text_map(k.envs.entries());
          v["env_keys"] = text_list(k.env_keys);
          v["headers"] = text_map(k.headers);
          v["timeout"] = or_null(k.timeout);
          v["socket"] = or_null(k.socket);
          if (k.client_id) v["client_id"] = *k.client_id;
          if (k.client_secret_key) v["client_secret_key"] = *k.client_secret_key;
          if (!k.scopes.empty()) v["scopes"] = text_list(k.scopes);
        }
        v["bundled"] = or_null(k.bundled);
        if (!k.available_tools.empty()) v["available_tools"] = text_list(k.available_tools);
      },
      kind_);
  return v;
}

const json::DecodeOptions& extension_decode_options() {
  static const json::DecodeOptions options{.null_word = "unit value"};
  return options;
}

json::Result<ExtensionConfig> decode_extension_config(const Json& value, TagSource source) {
  return read_config(json::Node(value, &extension_decode_options()), source == TagSource::config_file);
}

json::Result<ExtensionConfig> decode_extension_config_text(std::string_view text, TagSource source) {
  const bool index = source == TagSource::config_file;
  return json::from_text_with(
      text, [index](const json::Node& n) { return read_config(n, index); }, &extension_decode_options());
}

}  // namespace tovan::extension
