/*
 * Converts entries of the extensions mapping between YAML and the typed records. Decoding splits
 * off the enabled flag, passes the remaining pairs on, picks the kind by its type key and reads
 * that kind's fields through a small reader that remembers the first error. Encoding writes the
 * flag, the type and then the fields in a fixed order. The name normaliser here also supplies the
 * key under which an entry is stored.
 */
#include "tovan/config/extension_entry.hpp"

#include <set>

#include "text_utils.hpp"

namespace tovan::config {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the one matching the
// alternative held. A kind without a lambda fails to compile, which points to the places to extend
// when a kind is added.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Reads the known fields of one kind from a mapping.
class Fields {
public:
  // Keeps a reference only, so the mapping must outlive the reader.
  explicit Fields(const YamlMapping& m) : m_(m) {}

  template <class T>
  bool required(std::string_view name, T& out) {
    // Once an error is set, later reads do nothing. Callers can therefore list all fields without
    // checking each result, and the first problem is the one reported: a stdio mapping with
    // neither name nor cmd gives "missing field `name`".
    if (error) return false;
    const YamlValue* v = m_.find(name);
    if (!v) {
      error = "missing field `" + std::string(name) + "`";
      return false;
    }
    return decode(*v, out);
  }

  template <class T>
  bool optional(std::string_view name, T& out) {
    if (error) return false;
    const YamlValue* v = m_.find(name);
    // An absent field is a success and leaves out at the default of its record.
    return v ? decode(*v, out) : true;
  }

  // A known field given twice.
  void check_duplicates(std::initializer_list<std::string_view> known) {
    // Call this before reading any field: it sets error, which then blocks the reads, so a
    // duplicate is reported ahead of a missing or badly typed field.
    std::set<std::string> seen;
    for (const auto& [k, _] : m_) {
      const auto* s = k.untagged().as_string();
      // Keys that are not text cannot match a known field and are passed over.
      if (!s) continue;
      // Only fields of the chosen kind count; a repeated unknown key is ignored like any other
      // unknown key.
      if (std::find(known.begin(), known.end(), *s) == known.end()) continue;
      if (!seen.insert(*s).second) {
        error = "duplicate field `" + *s + "`";
        return;
      }
    }
  }

  // Empty while all is well; the caller must test it after the last read, since the results of the
  // single reads are not looked at.
  std::optional<std::string> error;

private:
  template <class T>
  bool decode(const YamlValue& v, T& out) {
    auto d = decode_value<T>(v);
    if (!d) {
      error = d.error();
      return false;
    }
    // Reached only on success, so a failed decode leaves the target as it was.
    out = std::move(*d);
    return true;
  }
  const YamlMapping& m_;
};

template <class T>
void put(YamlMapping& m, std::string_view key, const T& v) {
  m.set(key, encode_value(v));
}

}  // namespace

std::string_view ExtensionConfig::type() const {
  return std::visit(Overloaded{[](const StdioExtension&) { return std::string_view("stdio"); },
                               [](const BuiltinExtension&) { return std::string_view("builtin"); },
                               [](const PlatformExtension&) { return std::string_view("platform"); },
                               [](const StreamableHttpExtension&) {
                                 return std::string_view("streamable_http");
                               }},
                    kind);
}

std::string ExtensionConfig::name() const {
  return std::visit([](const auto& k) { return k.name; }, kind);
}

const std::string& ExtensionConfig::description() const {
  // The return type is spelled out because plain deduction would return a copy, and the reference
  // handed to the caller would dangle. The reference lasts as long as this object keeps its
  // present kind.
  return std::visit([](const auto& k) -> const std::string& { return k.description; }, kind);
}

std::string ExtensionConfig::key() const { return normalize_extension_name(name()); }

// Works by code point, not by byte, so "Café 2!" becomes "caf_2_": the two-byte é gives one '_',
// the space vanishes and '!' gives another '_'. Different names can meet in one key, as "a.b" and
// "a/b" both give "a_b".
std::string normalize_extension_name(std::string_view name) {
  // A byte that is not valid UTF-8 reads as U+FFFD and becomes one '_'.
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    // Advances i past the code point, so the continue below cannot stall the loop.
    char32_t cp = detail::next_code_point(name, i);
    if (::tovan::base::is_unicode_whitespace(cp)) continue;
    bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                cp == '-' || cp == '_';
    // The cast loses nothing, because each kept code point is ASCII.
    out += keep ? static_cast<char>(cp) : '_';
  }
  // By now the text is pure ASCII, so ASCII lower-casing is enough.
  return detail::ascii_lower(out);
}

// Settles the kind first: a missing, non-text or unknown type is reported before any other field
// is looked at. Each branch then lists its known fields twice, once for the duplicate check and
// once for reading; a new field has to go into both, and into encode.
std::expected<ExtensionConfig, std::string> decode_extension_config(const YamlMapping& m) {
  const YamlValue* type = m.find("type");
  if (!type) return std::unexpected(std::string("missing field `type`"));
  const auto* tag = type->untagged().as_string();
  if (!tag) return std::unexpected(invalid_type(*type, "variant identifier"));

  Fields f(m);
  ExtensionConfig out;
  if (*tag == "stdio") {
    StdioExtension e;
    f.check_duplicates({"name", "description", "cmd", "args", "envs", "env_keys", "timeout", "cwd",
                        "bundled", "available_tools"});
    f.required("name", e.name);
    f.optional("description", e.description);
    f.required("cmd", e.cmd);
    f.optional("args", e.args);
    f.optional("envs", e.envs);
    f.optional("env_keys", e.env_keys);
    f.optional("timeout", e.timeout);
    f.optional("cwd", e.cwd);
    f.optional("bundled", e.bundled);
    f.optional("available_tools", e.available_tools);
    // Moved even if a read failed; the error test at the end then discards the half-filled record.
    out.kind = std::move(e);
  } else if (*tag == "builtin") {
    BuiltinExtension e;
    f.check_duplicates({"name", "description", "display_name", "timeout", "bundled", "available_tools"});
    f.required("name", e.name);
    f.optional("description", e.description);
    f.optional("display_name", e.display_name);
    f.optional("timeout", e.timeout);
    f.optional("bundled", e.bundled);
    f.optional("available_tools", e.available_tools);
    out.kind = std::move(e);
  } else if (*tag == "platform") {
    PlatformExtension e;
    f.check_duplicates({"name", "description", "display_name", "bundled", "available_tools"});
    f.required("name", e.name);
    f.optional("description", e.description);
    f.optional("display_name", e.display_name);
    f.optional("bundled", e.bundled);
    f.optional("available_tools", e.available_tools);
    out.kind = std::move(e);
  } else if (*tag == "streamable_http") {
    StreamableHttpExtension e;
    f.check_duplicates({"name", "description", "uri", "envs", "env_keys", "headers", "timeout",
                        "socket", "client_id", "client_secret_key", "scopes", "bundled",
                        "available_tools"});
    f.required("name", e.name);
    f.optional("description", e.description);
    f.required("uri", e.uri);
    f.optional("envs", e.envs);
    f.optional("env_keys", e.env_keys);
    f.optional("headers", e.headers);
    f.optional("timeout", e.timeout);
    f.optional("socket", e.socket);
    f.optional("client_id", e.client_id);
    f.optional("client_secret_key", e.client_secret_key);
    f.optional("scopes", e.scopes);
    f.optional("bundled", e.bundled);
    f.optional("available_tools", e.available_tools);
    out.kind = std::move(e);
  } else {
    return std::unexpected("unknown variant `" + *tag +
                           "`, expected one of `stdio`, `builtin`, `platform`, `streamable_http`");
  }
  if (f.error) return std::unexpected(*f.error);
  return out;
}

// Problems are reported in this order: a bad key or a bad enabled value in the sequence of the
// mapping, then a missing enabled, then whatever the configuration decoder finds.
std::expected<ExtensionEntry, std::string> ValueCodec<ExtensionEntry>::decode(const YamlValue& v,
                                                                              ValueSource) {
  const YamlMapping* m = v.untagged().as_mapping();
  if (!m) return std::unexpected(invalid_type(v, "struct ExtensionEntry"));
  // Optional so that an absent flag differs from false, and a second one can be noticed.
  std::optional<bool> enabled;
  YamlMapping rest;
  for (const auto& [k, item] : *m) {
    const auto* key = k.untagged().as_string();
    if (!key) return std::unexpected(invalid_type(k, "a string"));
    if (*key == "enabled") {
      if (enabled) return std::unexpected(std::string("duplicate field `enabled`"));
      const auto* b = item.untagged().as_bool();
      if (!b) return std::unexpected(invalid_type(item, "a boolean"));
      enabled = *b;
      continue;
    }
    // Uses append because set would replace an earlier pair with the same key, hiding the
    // repetition from the duplicate check.
    rest.append(k, item);
  }
  if (!enabled) return std::unexpected(std::string("missing field `enabled`"));
  auto config = decode_extension_config(rest);
  if (!config) return std::unexpected(config.error());
  return ExtensionEntry{*enabled, std::move(*config)};
}

// The order of the calls is the order of the keys in the result, as set adds a new key at the end.
YamlValue ValueCodec<ExtensionEntry>::encode(const ExtensionEntry& entry) {
  YamlMapping m;
  put(m, "enabled", entry.enabled);
  m.set("type", YamlValue(std::string(entry.config.type())));
  std::visit(Overloaded{
                 [&](const StdioExtension& e) {
                   put(m, "name", e.name);
                   put(m, "description", e.description);
                   put(m, "cmd", e.cmd);
                   put(m, "args", e.args);
                   put(m, "envs", e.envs);
                   put(m, "env_keys", e.env_keys);
                   // Optional settings such as this one are passed on even when they hold no
                   // value.
                   put(m, "timeout", e.timeout);
                   put(m, "cwd", e.cwd);
                   put(m, "bundled", e.bundled);
                   // Leaving out an empty list loses nothing, since decoding an absent field gives
                   // an empty list again. The other lists and maps of this kind are written even
                   // when empty.
                   if (!e.available_tools.empty()) put(m, "available_tools", e.available_tools);
                 },
                 [&](const BuiltinExtension& e) {
                   put(m, "name", e.name);
                   put(m, "description", e.description);
                   put(m, "display_name", e.display_name);
                   put(m, "timeout", e.timeout);
                   put(m, "bundled", e.bundled);
                   if (!e.available_tools.empty()) put(m, "available_tools", e.available_tools);
                 },
                 [&](const PlatformExtension& e) {
                   put(m, "name", e.name);
                   put(m, "description", e.description);
                   put(m, "display_name", e.display_name);
                   put(m, "bundled", e.bundled);
                   if (!e.available_tools.empty()) put(m, "available_tools", e.available_tools);
                 },
                 [&](const StreamableHttpExtension& e) {
                   put(m, "name", e.name);
                   put(m, "description", e.description);
                   put(m, "uri", e.uri);
                   put(m, "envs", e.envs);
                   put(m, "env_keys", e.env_keys);
                   put(m, "headers", e.headers);
                   put(m, "timeout", e.timeout);
                   put(m, "socket", e.socket);
                   // The two credential fields and scopes are left out when unset or empty, unlike
                   // socket and timeout above.
                   if (e.client_id) put(m, "client_id", *e.client_id);
                   if (e.client_secret_key) put(m, "client_secret_key", *e.client_secret_key);
                   if (!e.scopes.empty()) put(m, "scopes", e.scopes);
                   put(m, "bundled", e.bundled);
                   if (!e.available_tools.empty()) put(m, "available_tools", e.available_tools);
                 },
             },
             entry.config.kind);
  return YamlValue(std::move(m));
}

}  // namespace tovan::config
