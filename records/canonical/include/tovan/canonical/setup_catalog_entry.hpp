#pragma once
// One provider kind's entry in the guided set-up: what it is, how it is set up, and the
// form fields made from its primary configuration keys.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider/provider_metadata.hpp"

namespace tovan::canonical::catalog {

struct ProviderSetupField {
  std::string key;
  std::string label;
  std::optional<std::string> placeholder;
  std::optional<std::string> default_value;
  bool secret = false;
  bool required = false;
  friend bool operator==(const ProviderSetupField&, const ProviderSetupField&) = default;
};

struct ProviderSetupCatalogEntry {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<ProviderSetupField> fields;
  std::vector<std::string> aliases;
  std::optional<std::string> docs_url;
  std::optional<std::string> native_connect_query;
  std::optional<std::string> binary_name;
  std::string category = "model";
  bool acp = false;
  std::string group = "default";
  bool install = false;
  bool auth = false;
  bool auth_status = false;
  bool show_only_when_installed = false;
  std::string setup_method = "none";
};

// None for a kind without set-up metadata.
std::optional<ProviderSetupCatalogEntry> setup_catalog_entry(provider::ProviderMetadata metadata);
// "GCP_PROJECT_ID" is "GCP Project ID"; a leading "TOVAN_" is dropped.
std::string setup_field_label(std::string_view key_name);

// The agent's own entry first, then the kinds' entries ordered by group, category,
// display name and name.
std::vector<ProviderSetupCatalogEntry> setup_catalog(std::vector<provider::ProviderMetadata> kinds);

}  // namespace tovan::canonical::catalog
