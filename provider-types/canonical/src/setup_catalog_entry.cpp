/*
 * Turns provider metadata into the entries of a setup catalog, each with the form fields a user
 * has to fill in. Metadata without a setup section yields no entry. For the rest, each primary
 * configuration key becomes a field whose label comes from an override, a fixed API key label or
 * the key's own name. The catalog function converts the whole list, sorts it by group, category
 * and names, and finally puts the program's own entry in front. Metadata is taken by value so that
 * its strings can be moved into the entry.
 */
#include "tovan/canonical/setup_catalog_entry.hpp"

#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tovan::canonical::catalog {

namespace {

constexpr std::string_view kSingleApiKey = "single_api_key";
constexpr std::string_view kPastePlaceholder = "Paste your API key";

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Group, then category, each in its listed order; unknown texts after the known ones.
int rank(std::string_view value, std::string_view first, std::string_view second) {
  // Two different unknown texts tie at 2, which leaves the decision to the next sort key.
  if (value == first) return 0;
  if (value == second) return 1;
  return 2;
}

}  // namespace

// Builds a readable label by dropping the prefix, splitting at underscores and white space, and
// capitalising each word. TOVAN_API_KEY becomes "API Key" and OPENAI_BASE_URL becomes "OPENAI Base
// URL".
std::string setup_field_label(std::string_view key_name) {
  std::string name(key_name);
  if (name.starts_with("TOVAN_")) name.erase(0, 6);
  std::ranges::replace(name, '_', ' ');
  const icu::UnicodeString lowered =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
          .toLower(icu::Locale::getRoot());

  std::vector<icu::UnicodeString> words;
  icu::UnicodeString word;
  for (std::int32_t i = 0; i < lowered.length();) {
    const UChar32 c = lowered.char32At(i);
    // Characters outside the basic plane take two UTF-16 units, so a fixed step of one would land
    // inside a pair.
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // Runs of separators, as in A__B, leave the word empty and must not produce an empty label
      // part.
      if (!word.isEmpty()) words.push_back(word);
      word.remove();
    } else {
      word.append(c);
    }
  }
  // The last word has no separator after it, so the loop leaves it pending.
  if (!word.isEmpty()) words.push_back(word);

  static constexpr std::array<std::string_view, 8> kAcronyms = {"id", "api", "url", "aws", "gcp", "llm", "oauth", "openai"};
  std::string label;
  for (const auto& w : words) {
    if (!label.empty()) label += ' ';
    const std::string text = utf8(w);
    // Matches whole lowercase words: api becomes API, but apis becomes Apis.
    if (std::ranges::find(kAcronyms, text) != kAcronyms.end()) {
      label += utf8(icu::UnicodeString(w).toUpper(icu::Locale::getRoot()));
      continue;
    }
    const UChar32 first = w.char32At(0);
    // Measured on the original character, since uppercasing can change the length, as when ß
    // becomes SS.
    const std::int32_t first_len = U16_LENGTH(first);
    icu::UnicodeString head(first);
    label += utf8(head.toUpper(icu::Locale::getRoot()));
    label += utf8(icu::UnicodeString(w, first_len));
  }
  return label;
}

std::optional<ProviderSetupCatalogEntry> setup_catalog_entry(provider::ProviderMetadata metadata) {
  if (!metadata.setup) return std::nullopt;
  auto& setup = *metadata.setup;
  ProviderSetupCatalogEntry entry;
  // Read here because the method string is moved into the entry further down.
  const bool single_key = setup.setup_method == kSingleApiKey;
  for (auto& key : metadata.config_keys) {
    if (!key.primary) continue;
    ProviderSetupField field;
    field.key = key.name;
    // If several overrides name the same key, the first one applies.
    const auto override_it = std::ranges::find(setup.field_overrides, key.name, &provider::ProviderSetupFieldOverride::key);
    if (override_it != setup.field_overrides.end()) {
      field.label = override_it->label;
      field.placeholder = override_it->placeholder;
      // An override without a placeholder still gets the paste prompt, but only for a secret key
      // under the single-key method.
      if (!field.placeholder && key.secret && single_key) field.placeholder = std::string(kPastePlaceholder);
      // An override may change just the label; the key's own default then stays in force.
      field.default_value = override_it->default_value ? override_it->default_value : key.default_value;
    } else if (key.secret && single_key) {
      field.label = "API Key";
      field.placeholder = std::string(kPastePlaceholder);
      field.default_value = key.default_value;
    } else {
      field.label = setup_field_label(key.name);
      field.default_value = key.default_value;
    }
    field.secret = key.secret;
    field.required = key.required;
    entry.fields.push_back(std::move(field));
  }
  entry.name = std::move(metadata.name);
  entry.display_name = std::move(metadata.display_name);
  entry.description = std::move(metadata.description);
  entry.aliases = std::move(setup.aliases);
  // The setup section's link takes precedence over the general model documentation link.
  if (setup.docs_url) {
    entry.docs_url = std::move(setup.docs_url);
  } else if (!metadata.model_doc_link.empty()) {
    entry.docs_url = std::move(metadata.model_doc_link);
  }
  entry.native_connect_query = std::move(setup.native_connect_query);
  entry.binary_name = std::move(setup.binary_name);
  entry.category = std::move(setup.category);
  entry.acp = setup.acp;
  entry.group = std::move(setup.group);
  entry.install = setup.setup_capabilities.install;
  entry.auth = setup.setup_capabilities.auth;
  entry.auth_status = setup.setup_capabilities.auth_status;
  entry.show_only_when_installed = setup.show_only_when_installed;
  entry.setup_method = std::move(setup.setup_method);
  return entry;
}

std::vector<ProviderSetupCatalogEntry> setup_catalog(std::vector<provider::ProviderMetadata> kinds) {
  std::vector<ProviderSetupCatalogEntry> entries;
  for (auto& kind : kinds) {
    if (auto entry = setup_catalog_entry(std::move(kind))) entries.push_back(std::move(*entry));
  }
  // Names are compared byte by byte, so uppercase ASCII sorts before lowercase. The provider name
  // settles equal display names.
  std::ranges::stable_sort(entries, [](const ProviderSetupCatalogEntry& a, const ProviderSetupCatalogEntry& b) {
    const int ga = rank(a.group, "default", "additional");
    const int gb = rank(b.group, "default", "additional");
    if (ga != gb) return ga < gb;
    const int ca = rank(a.category, "agent", "model");
    const int cb = rank(b.category, "agent", "model");
    if (ca != cb) return ca < cb;
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.name < b.name;
  });
  ProviderSetupCatalogEntry own;
  own.name = "tovan";
  own.display_name = "Tovan";
  own.description = "Sarvo's open-source coding agent";
  own.aliases = {"tovan"};
  own.category = "agent";
  // Inserted after sorting, so this entry leads the list whatever its group or name would rank.
  entries.insert(entries.begin(), std::move(own));
  return entries;
}

}  // namespace tovan::canonical::catalog
