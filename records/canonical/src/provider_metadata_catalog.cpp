/*
 * Parses the built-in provider metadata into a map keyed by provider id and derives setup data
 * from it. The wire format comes from the package name and the key variable from the entry's
 * environment list or its id; both the provider list and the template for a single provider build
 * on these. A provider without a recognized engine or without an API address appears in neither.
 * The template also draws its models from the canonical registry, whose keys must use the same
 * provider ids.
 */
#include "tovan/canonical/provider_metadata_catalog.hpp"

#include <algorithm>
#include <cstdio>

#include <tovan/unicode/case_mapping.hpp>

#include "tovan/base/try.hpp"
#include "tovan/canonical/canonical_model_registry.hpp"
#include "tovan/json/object_reader.hpp"

namespace tovan::canonical::catalog {

json::Result<ProviderMetadataEntry> ProviderMetadataEntry::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ProviderMetadataEntry");
  ProviderMetadataEntry e;
  e.id = r.required<std::string>("id");
  e.display_name = r.required<std::string>("display_name");
  e.npm = r.optional<std::string>("npm");
  e.api = r.optional<std::string>("api");
  e.doc = r.optional<std::string>("doc");
  e.env = r.required<std::vector<std::string>>("env");
  e.model_count = r.required<std::uint64_t>("model_count");
  return r.finish(std::move(e));
}

json::Result<ProviderMetadataMap> parse_provider_metadata(std::string_view text) {
  TOVAN_TRY(auto entries, json::from_text<std::vector<ProviderMetadataEntry>>(text));
  ProviderMetadataMap map;
  for (auto& e : entries) {
    // The key needs its own copy because the entry, id included, is moved into the map in the same
    // call. When an id occurs twice, the later entry replaces the earlier one.
    std::string id = e.id;
    map.insert_or_assign(std::move(id), std::move(e));
  }
  return map;
}

const ProviderMetadataMap& provider_metadata() {
  // Parsed once per process, on first use. If that fails, the reason goes to stderr and the map
  // stays empty for good, so callers see no providers rather than an error.
  static const ProviderMetadataMap map = [] {
    auto parsed = parse_provider_metadata(builtin_provider_metadata_text());
    if (parsed) return std::move(*parsed);
    std::fprintf(stderr, "Failed to parse provider metadata: %s\n", parsed.error().text().c_str());
    return ProviderMetadataMap{};
  }();
  return map;
}

std::optional<std::string> engine_of(const ProviderMetadataEntry& entry) {
  if (!entry.npm) return std::nullopt;
  // "openai" first: a package naming two engines speaks the OpenAI protocol.
  for (const char* engine : {"openai", "anthropic", "ollama"}) {
    // A case-sensitive substring test, so "@ai-sdk/openai-compatible" yields "openai".
    if (entry.npm->find(engine) != std::string::npos) return std::string(engine);
  }
  return std::nullopt;
}

std::string api_key_env(const ProviderMetadataEntry& entry) {
  // The first listed variable wins. Without one the name is made from the id: "novita-ai" gives
  // "NOVITA_AI_API_KEY".
  if (!entry.env.empty()) return entry.env.front();
  std::string upper = unicode::to_upper(entry.id);
  std::ranges::replace(upper, '-', '_');
  return upper + "_API_KEY";
}

std::vector<CatalogProviderEntry> list_providers(std::string_view format, const std::set<std::string>& excluded,
                                                 const ProviderMetadataMap& map) {
  std::vector<CatalogProviderEntry> rows;
  for (const auto& [id, entry] : map) {
    if (excluded.contains(id) || !entry.api) continue;
    auto engine = engine_of(entry);
    if (!engine || *engine != format) continue;
    rows.push_back({entry.id, entry.display_name, *engine, *entry.api, entry.model_count, entry.doc.value_or(""),
                    api_key_env(entry)});
  }
  // Rows arrive in map order, and the stable sort keeps that order between equal names.
  std::ranges::stable_sort(rows, [](const auto& a, const auto& b) { return a.name < b.name; });
  return rows;
}

std::optional<ProviderTemplate> provider_template(std::string_view id, const ProviderMetadataMap& map,
                                                  const CanonicalModelRegistry* registry) {
  auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  const auto& entry = it->second;
  auto engine = engine_of(entry);
  if (!engine || !entry.api) return std::nullopt;

  ProviderTemplate t;
  t.provider_id = entry.id;
  t.name = entry.display_name;
  t.format = *engine;
  t.api_url = *entry.api;
  t.env_var = api_key_env(entry);
  t.doc_url = entry.doc.value_or("");
  // Without a registry argument the process-wide one is used. If it failed to load, the template
  // is still returned, with an empty model list.
  if (!registry) {
    auto global = CanonicalModelRegistry::global();
    if (global) registry = *global;
  }
  if (registry) {
    const std::string prefix = entry.id + "/";
    for (const auto& [key, record] : registry->entries()) {
      if (key.first != entry.id) continue;
      ProviderTemplateModel m;
      // Only the provider part is removed, and a model name may keep a slash of its own:
      // "openrouter/anthropic/claude-sonnet-4" becomes "anthropic/claude-sonnet-4".
      m.id = record->id.starts_with(prefix) ? record->id.substr(prefix.size()) : record->id;
      m.name = record->name;
      m.context_limit = record->limit.context;
      m.tool_call = record->tool_call;
      // The template has no state for unknown: a capability the record leaves unset shows as
      // false.
      m.reasoning = record->reasoning.value_or(false);
      m.attachment = record->attachment.value_or(false);
      m.temperature = record->temperature.value_or(false);
      t.models.push_back(std::move(m));
    }
  }
  return t;
}

}  // namespace tovan::canonical::catalog
