#pragma once
// The built-in list of hosted model services a custom provider can be made from, and the
// pre-filled custom-provider form of one of them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/json/codec.hpp"

namespace tovan::canonical {

class CanonicalModelRegistry;

namespace catalog {

struct ProviderMetadataEntry {
  std::string id;  // also the catalog provider key of the service's model records
  std::string display_name;
  std::optional<std::string> npm;  // the client package; tells the request engine
  std::optional<std::string> api;
  std::optional<std::string> doc;
  std::vector<std::string> env;
  std::uint64_t model_count = 0;

  static json::Result<ProviderMetadataEntry> from_json(const json::Node& node);
};

struct CatalogProviderEntry {
  std::string provider_id;
  std::string name;
  std::string format;
  std::string api_url;
  std::uint64_t model_count = 0;
  std::string doc_url;
  std::string env_var;
};

struct ProviderTemplateModel {
  std::string id;
  std::string name;
  std::uint64_t context_limit = 0;
  bool tool_call = false;
  bool reasoning = false;
  bool attachment = false;
  bool temperature = false;
  bool deprecated = false;
};

struct ProviderTemplate {
  std::string provider_id;
  std::string name;
  std::string format;
  std::string api_url;
  std::vector<ProviderTemplateModel> models;
  bool supports_streaming = true;
  std::string env_var;
  std::string doc_url;
};

using ProviderMetadataMap = std::map<std::string, ProviderMetadataEntry, std::less<>>;

// The carried catalogue, read once; a damaged text gives an empty map after one line on
// standard error.
const ProviderMetadataMap& provider_metadata();
// Reads a catalogue text by the same rules; the error is the reader's.
json::Result<ProviderMetadataMap> parse_provider_metadata(std::string_view text);
std::string_view builtin_provider_metadata_text();

// "openai", "anthropic" or "ollama" by the client package, or none.
std::optional<std::string> engine_of(const ProviderMetadataEntry& entry);
// The first credential setting, else one made from the identifier.
std::string api_key_env(const ProviderMetadataEntry& entry);

std::vector<CatalogProviderEntry> list_providers(std::string_view format, const std::set<std::string>& excluded,
                                                 const ProviderMetadataMap& map = provider_metadata());
// The registry's records filed under the identifier become the template's models; a
// failed registry gives none.
std::optional<ProviderTemplate> provider_template(std::string_view id,
                                                  const ProviderMetadataMap& map = provider_metadata(),
                                                  const CanonicalModelRegistry* registry = nullptr);

}  // namespace catalog
}  // namespace tovan::canonical
