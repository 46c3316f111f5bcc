/*
 * Builds the rows of the provider setup catalog from provider metadata. Each kind is turned into
 * an entry whose fields come from its primary config keys, with labels and placeholders taken from
 * overrides, from fixed texts or from the key's name. Kinds without setup data drop out, the
 * others are sorted, and Tovan's own entry is put in front. The metadata is passed by value and
 * its strings are moved into the entry, so anything still needed must be read before its move.
 */
#include "tovan/canonical/setup_catalog_entry.hpp"

#include <algorithm>
#include <array>

#include <tovan/base/text.hpp>
#include <tovan/unicode/case_mapping.hpp>

namespace tovan::canonical::catalog {

namespace {

constexpr std::string_view kSingleApiKey = "single_api_key";
constexpr std::string_view kPastePlaceholder = "Paste your API key";

// Group, then category, each in its listed order; unknown texts after the known ones.
int rank(std::string_view value, std::string_view first, std::string_view second) {
  if (value == first) return 0;
  if (value == second) return 1;
  return 2;
}

}  // namespace

std::string setup_field_label(std::string_view key_name) {
  std::string name(key_name);
  // Cuts the program's own prefix, six bytes long, so "TOVAN_BASE_URL" ends up as "Base URL".
  if (name.starts_with("TOVAN_")) name.erase(0, 6);
  std::ranges::replace(name, '_', ' ');
  const std::string lowered = unicode::to_lower(name);

  // The lowered text is valid UTF-8: every code point decodes.
  std::vector<std::string> words;
  std::string word;
  // The loop has no increment because next_code_point moves i past the character it reads; start
  // keeps the beginning for copying the bytes.
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(lowered, i);
    if (base::is_unicode_whitespace(c)) {
      // Empty words are skipped, so runs of underscores or leading ones leave no double spaces:
      // "A__B" becomes "A B".
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.append(lowered, start, i - start);
    }
  }
  if (!word.empty()) words.push_back(word);

  static constexpr std::array<std::string_view, 8> kAcronyms = {"id", "api", "url", "aws", "gcp", "llm", "oauth", "openai"};
  std::string label;
  for (const auto& w : words) {
    if (!label.empty()) label += ' ';
    // Listed words are raised as a whole and others only in their first character:
    // "OPENAI_API_KEY" gives "OPENAI API Key".
    if (std::ranges::find(kAcronyms, w) != kAcronyms.end()) {
      label += unicode::to_upper(w);
      continue;
    }
    std::size_t first_end = 0;
    (void)base::next_code_point(w, first_end);
    // Works on the whole first code point, not the first byte, so a word that starts with a
    // multi-byte letter is not split.
    label += unicode::to_upper(std::string_view(w).substr(0, first_end));
    label += std::string_view(w).substr(first_end);
  }
  return label;
}

std::optional<ProviderSetupCatalogEntry> setup_catalog_entry(provider::ProviderMetadata metadata) {
  if (!metadata.setup) return std::nullopt;
  // A reference into metadata, which is this function's own copy. The moves below empty parts of
  // it, so the config keys are worked through first.
  auto& setup = *metadata.setup;
  ProviderSetupCatalogEntry entry;
  const bool single_key = setup.setup_method == kSingleApiKey;
  for (auto& key : metadata.config_keys) {
    // Only primary keys become fields; the others do not show up in the entry at all.
    if (!key.primary) continue;
    ProviderSetupField field;
    field.key = key.name;
    const auto override_it = std::ranges::find(setup.field_overrides, key.name, &provider::ProviderSetupFieldOverride::key);
    if (override_it != setup.field_overrides.end()) {
      field.label = override_it->label;
      field.placeholder = override_it->placeholder;
      // An override without a placeholder still gets the paste hint under the same condition as a
      // plain API key. Its missing default likewise falls back to the key's own, whereas its label
      // is used as it stands.
      if (!field.placeholder && key.secret && single_key) field.placeholder = std::string(kPastePlaceholder);
      field.default_value = override_it->default_value ? override_it->default_value : key.default_value;
    } else if (key.secret && single_key) {
      // With a single secret key the label is fixed, whatever the key is called. Other keys get a
      // label made from their name and no placeholder.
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
  // The setup's own link takes precedence and the model documentation is the fallback. If neither
  // exists, docs_url is left as constructed.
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
  // Each kind is moved from, which is fine because the vector is this function's own and is not
  // read again.
  for (auto& kind : kinds) {
    if (auto entry = setup_catalog_entry(std::move(kind))) entries.push_back(std::move(*entry));
  }
  // Group outweighs category: a "model" entry in "default" comes before an "agent" entry in
  // "additional". Within equal ranks the display name decides, then the name.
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
  // Inserted after the sort, so it stays first whatever the ranks and names of the others are.
  entries.insert(entries.begin(), std::move(own));
  return entries;
}

}  // namespace tovan::canonical::catalog
