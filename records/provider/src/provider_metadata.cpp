/*
 * Builds the descriptions of providers: names, known models, configuration keys and setup hints.
 * make() and with_models() create the base record, and the rvalue-qualified functions then add to
 * it and move it on, so calls can be chained on a temporary. Some of them append and others
 * replace, which makes their order matter.
 */
#include "tovan/provider/provider_metadata.hpp"

namespace tovan::provider {

ProviderMetadata ProviderMetadata::make(std::string name, std::string display_name, std::string description,
                                        std::string default_model, const std::vector<std::string>& known_models,
                                        std::string doc_link, std::vector<ConfigKey> keys) {
  ProviderMetadata m;
  m.name = std::move(name);
  m.display_name = std::move(display_name);
  m.description = std::move(description);
  m.default_model = std::move(default_model);
  // Uses m.name because the name parameter has already been moved from. The lookup reads the
  // catalog installed at this moment, so metadata built before install_canonical_catalog() runs
  // does not pick up that catalog's limits.
  for (const auto& model : known_models) m.known_models.push_back(ModelInfo::from_canonical(m.name, model));
  m.model_doc_link = std::move(doc_link);
  m.config_keys = std::move(keys);
  return m;
}

ProviderMetadata ProviderMetadata::with_models(std::string name, std::string display_name, std::string description,
                                               std::string default_model, std::vector<ModelInfo> known_models,
                                               std::string doc_link, std::vector<ConfigKey> keys) {
  // make() gets an empty model list, so no catalog lookup takes place and the caller's records are
  // stored below just as they were given.
  ProviderMetadata m = make(std::move(name), std::move(display_name), std::move(description),
                            std::move(default_model), {}, std::move(doc_link), std::move(keys));
  m.known_models = std::move(known_models);
  return m;
}

ProviderMetadata ProviderMetadata::with_field_override(ProviderSetupFieldOverride o) && {
  // The setup part is created on the first override; later calls add to the same list in call
  // order.
  if (!setup) setup.emplace();
  setup->field_overrides.push_back(std::move(o));
  return std::move(*this);
}

ProviderMetadata ProviderMetadata::with_setup_steps(std::vector<std::string> steps) && {
  setup_steps = std::move(steps);
  return std::move(*this);
}

ProviderMetadata ProviderMetadata::with_setup(ProviderSetupMetadata s) && {
  // Replaces the whole setup part, including overrides added earlier, so this call belongs before
  // with_field_override() in a chain.
  setup = std::move(s);
  return std::move(*this);
}

ProviderMetadata ProviderMetadata::with_deprecation(std::optional<std::string> replacement) && {
  // The record is set even without a replacement: its presence marks the provider as deprecated,
  // and the replacement inside may be empty.
  deprecation = ProviderDeprecation{std::move(replacement)};
  return std::move(*this);
}

// Category and setup method are fixed for this kind of provider; only the binary name and its
// aliases vary.
ProviderSetupMetadata ProviderSetupMetadata::cli_agent(std::string binary_name, std::vector<std::string> aliases) {
  ProviderSetupMetadata s;
  s.category = "agent";
  s.setup_method = "cli_auth";
  s.binary_name = std::move(binary_name);
  s.aliases = std::move(aliases);
  return s;
}

ProviderSetupMetadata ProviderSetupMetadata::with_field_override(ProviderSetupFieldOverride o) && {
  field_overrides.push_back(std::move(o));
  return std::move(*this);
}

ProviderSetupMetadata ProviderSetupMetadata::with_aliases(std::vector<std::string> a) && {
  // Replaces the aliases given to cli_agent() and does not add to them, unlike
  // with_field_override() just above, which appends.
  aliases = std::move(a);
  return std::move(*this);
}

ProviderMetadata gcp_vertex_ai_metadata() {
  // Defaults are given as text, numbers included. The overrides at the end refer to two of these
  // keys by name, so renaming one means changing it there as well, and "us-central1" likewise
  // appears in both places.
  std::vector<ConfigKey> keys{
      ConfigKey::make("GCP_PROJECT_ID", true, false, std::nullopt, true),
      ConfigKey::make("GCP_LOCATION", true, false, "us-central1", true),
      ConfigKey::make("GCP_MAX_RETRIES", false, false, "6", false),
      ConfigKey::make("GCP_INITIAL_RETRY_INTERVAL_MS", false, false, "5000", false),
      ConfigKey::make("GCP_BACKOFF_MULTIPLIER", false, false, "2", false),
      ConfigKey::make("GCP_MAX_RETRY_INTERVAL_MS", false, false, "320000", false),
  };
  const std::vector<std::string> models{
      "claude-opus-4-6",        "claude-sonnet-4-6",          "claude-opus-4-5@20251101",
      "claude-sonnet-4-5@20250929", "claude-opus-4-1@20250805", "claude-haiku-4-5@20251001",
      "claude-opus-4@20250514", "claude-sonnet-4@20250514",   "gemini-3.1-flash-lite",
      "gemini-3.1-pro-preview", "gemini-3-flash-preview",     "gemini-2.5-pro",
      "gemini-2.5-flash",       "gemini-2.5-flash-lite"};
  // The default model is also an entry in the list above, so the two should be changed together.
  // make() returns a temporary, which is what allows the rvalue-qualified overrides to be chained
  // straight onto it.
  return ProviderMetadata::make("gcp_vertex_ai", "GCP Vertex AI",
                                "Access variety of AI models such as Claude, Gemini through Vertex AI",
                                "gemini-2.5-flash", models, "https://cloud.google.com/vertex-ai", std::move(keys))
      .with_field_override({"GCP_PROJECT_ID", "Project ID", "my-gcp-project", std::nullopt})
      .with_field_override({"GCP_LOCATION", "Location", "us-central1", std::nullopt});
}

}  // namespace tovan::provider
