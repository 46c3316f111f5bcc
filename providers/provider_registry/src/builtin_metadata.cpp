/*
 * Describes the providers reached through a model API: for each, its id, texts, default model,
 * known models, configuration keys and setup record. Each function builds a fresh ProviderMetadata
 * from constants and reads no configuration, so the results are the same on every call. Key lists
 * are made first and moved in, then setup steps and a setup record are chained on where the kind
 * has them. Several ids, key names and default hosts are repeated in builtin_inventory.cpp and
 * have to stay in step with it. K::make takes the name, whether the key is required, whether it is
 * secret, the default, and one more flag.
 */
#include "tovan/provider_registry/builtin_metadata.hpp"

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry::metadata {
namespace {

using provider::ProviderSetupMetadata;
using K = ConfigKey;
constexpr auto none = std::nullopt;

// Setup record for a kind of category "model", with fields not named here left at their defaults.
// The method is a text such as "single_api_key", "config_fields" or "host_with_oauth_fallback",
// and the group is "default" or "additional". Only the two Databricks kinds pass true for auth.
ProviderSetupMetadata model_setup(std::string method, std::string group, bool auth,
                                  std::optional<std::string> docs_url) {
  ProviderSetupMetadata s;
  s.category = "model";
  s.setup_method = std::move(method);
  s.group = std::move(group);
  s.setup_capabilities.auth = auth;
  s.docs_url = std::move(docs_url);
  return s;
}

// Turns name and limit pairs into model records, in the given order, for lists whose context
// limits are written by hand in this file.
std::vector<ModelInfo> fixed_limits(const std::vector<std::pair<const char*, std::uint64_t>>& models) {
  std::vector<ModelInfo> out;
  for (const auto& [name, limit] : models) {
    ModelInfo m;
    m.name = name;
    m.context_limit = limit;
    // The pairs carry no reasoning information, so each record gets false. A model that needs
    // another value cannot come from this helper.
    m.reasoning = false;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

// Shared by xai here and xai_oauth in agent_metadata.cpp, so an added or removed name changes both
// kinds. Both also name "grok-4.5" as their default, which should therefore stay in the list.
std::vector<ModelInfo> xai_known_models() {
  static const char* const names[] = {
      "grok-4.5",          "grok-4.3",           "grok-4.20-0309-reasoning", "grok-4.20-0309-non-reasoning",
      "grok-build-0.1",    "grok-code-fast-1",   "grok-4-0709",              "grok-3",
      "grok-3-fast",       "grok-3-mini",        "grok-3-mini-fast",         "grok-2-vision-1212",
      "grok-2-image-1212", "grok-3-latest",      "grok-3-fast-latest",       "grok-3-mini-latest",
      "grok-3-mini-fast-latest", "grok-2-vision", "grok-2-vision-latest",    "grok-2-image",
      "grok-2-image-latest", "grok-2",           "grok-2-latest"};
  std::vector<ModelInfo> out;
  // The details of each model come from the canonical "xai" entry looked up by name, not from
  // numbers in this file, so the spelling of a name matters.
  for (const char* n : names) out.push_back(ModelInfo::from_canonical("xai", n));
  return out;
}

ProviderMetadata openai() {
  // The limit belongs to the single model and cannot be inferred from its family: "gpt-5.4" has
  // 1050000, but "gpt-5.4-mini" and "gpt-5.4-nano" have 400000. A new entry needs its own number.
  auto models = fixed_limits({{"gpt-4o", 128000},        {"gpt-4o-mini", 128000},    {"gpt-4.1", 1047576},
                              {"gpt-4.1-mini", 1047576}, {"gpt-4.1-nano", 1047576},  {"o1", 200000},
                              {"o1-pro", 200000},        {"o3", 200000},             {"o3-mini", 200000},
                              {"o3-pro", 200000},        {"gpt-3.5-turbo", 16385},   {"gpt-4-turbo", 128000},
                              {"o4-mini", 200000},       {"gpt-5", 400000},          {"gpt-5-mini", 400000},
                              {"gpt-5-nano", 400000},    {"gpt-5-pro", 400000},      {"gpt-5.1", 400000},
                              {"gpt-5.2", 400000},       {"gpt-5.2-pro", 400000},    {"gpt-5.3-codex", 400000},
                              {"gpt-5.4", 1050000},      {"gpt-5.4-mini", 400000},   {"gpt-5.4-nano", 400000},
                              {"gpt-5.4-pro", 1050000},  {"Nimbra Lite", 500000},    {"Nimbra Premium", 500000},
                              {"gpt-5.5", 1050000},      {"gpt-5.5-pro", 1050000},   {"gpt-5.6", 1050000},
                              {"gpt-5.6-sol", 1050000},  {"gpt-5.6-terra", 1050000}, {"gpt-5.6-luna", 1050000},
                              {"gpt-6-astra", 1050000}});
  // The API key is not required, and the required host and base path have defaults, so
  // required_keys_present is true with nothing set. openai_configured is the stricter test: it
  // wants a readable key or a host other than the public one. The defaults for host and base path
  // are repeated in openai_identity; if only one place changed, the identity would name an
  // endpoint that differs from the declared default.
  std::vector<K> keys{K::make("OPENAI_API_KEY", false, true, none, true),
                      K::make("OPENAI_BASE_URL", false, false, none, false),
                      K::make("OPENAI_HOST", true, false, "https://api.openai.com", false),
                      K::make("OPENAI_BASE_PATH", true, false, "v1/chat/completions", false),
                      K::make("OPENAI_ORGANIZATION", false, false, none, false),
                      K::make("OPENAI_PROJECT", false, false, none, false),
                      K::make("OPENAI_CUSTOM_HEADERS", false, true, none, false),
                      K::make("OPENAI_TIMEOUT", false, false, "600", false)};
  // with_models is needed here because the records carry their own limits; make would take only
  // names.
  return ProviderMetadata::with_models("openai", "OpenAI", "GPT-4 and other OpenAI models, including OpenAI compatible ones",
                                       "gpt-4o", std::move(models), "https://platform.openai.com/docs/models",
                                       std::move(keys))
      .with_setup_steps({"Go to https://platform.openai.com and sign up or log in",
                         "Navigate to API Keys in the left sidebar", "Click 'Create new secret key'",
                         "Copy the key and paste it above"})
      .with_setup(model_setup("config_fields", "default", false, "https://platform.openai.com/api-keys")
                      .with_field_override({"OPENAI_API_KEY", "API Key", "Paste your API key", none}));
}

ProviderMetadata anthropic() {
  // Holds pointers to string literals, which live as long as the program, so nothing dangles when
  // the loop ends.
  std::vector<std::pair<const char*, std::uint64_t>> list;
  for (const char* n :
       {"claude-fable-5-1", "claude-opus-5", "claude-sonnet-5", "claude-fable-5", "claude-opus-4-8",
        "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6", "claude-sonnet-4-5", "claude-sonnet-4-5-20250929",
        "claude-haiku-4-5", "claude-haiku-4-5-20251001", "claude-opus-4-5", "claude-opus-4-5-20251101",
        "claude-sonnet-4-0", "claude-sonnet-4-20250514", "claude-opus-4-0", "claude-opus-4-20250514"}) {
    // All Claude models get the same limit of 200000. A model with a different one needs its own
    // pair outside this loop.
    list.emplace_back(n, 200000);
  }
  // The key is the only thing the user has to supply: the host is required too, but its default
  // satisfies the check. The same default host stands in anthropic_identity.
  std::vector<K> keys{K::make("ANTHROPIC_API_KEY", true, true, none, true),
                      K::make("ANTHROPIC_HOST", true, false, "https://api.anthropic.com", false)};
  return ProviderMetadata::with_models("anthropic", "Anthropic", "Claude and other models from Anthropic",
                                       "claude-sonnet-4-5", fixed_limits(list),
                                       "https://docs.anthropic.com/en/docs/about-claude/models", std::move(keys))
      .with_setup_steps({"Go to https://console.anthropic.com/settings/keys", "Click 'Create Key'",
                         "Copy the key and paste it above"})
      .with_setup(model_setup("single_api_key", "default", false, "https://console.anthropic.com/settings/keys"));
}

ProviderMetadata google() {
  // The host is optional with a default, where Anthropic's is required with one. For
  // required_keys_present this comes to the same, since a key with a default is not read either
  // way. google_identity repeats this default.
  std::vector<K> keys{K::make("GOOGLE_API_KEY", true, true, none, true),
                      K::make("GOOGLE_HOST", false, false, "https://generativelanguage.googleapis.com", false)};
  // make gets bare model names, so no context limits are stated here, unlike in openai and
  // anthropic.
  return ProviderMetadata::make(
             "google", "Google Gemini (API Key)", "Gemini models from Google AI", "gemini-2.5-pro",
             {"gemini-3.6-flash", "gemini-3.5-flash", "gemini-3.5-flash-lite", "gemini-3-pro-preview",
              "gemini-3-pro-image-preview", "gemini-2.5-pro", "gemini-2.5-pro-preview-tts", "gemini-2.5-flash",
              "gemini-2.5-flash-preview-09-2025", "gemini-2.5-flash-image", "gemini-2.5-flash-image-preview",
              "gemini-2.5-flash-native-audio-preview-09-2025", "gemini-2.5-flash-preview-tts", "gemini-2.5-flash-lite",
              "gemini-2.5-flash-lite-preview-09-2025", "gemini-2.0-flash", "gemini-2.0-flash-001",
              "gemini-2.0-flash-exp", "gemini-2.0-flash-preview-image-generation", "gemini-2.0-flash-live-001",
              "gemini-2.0-flash-lite", "gemini-2.0-flash-lite-001"},
             "https://ai.google.dev/gemini-api/docs/models", std::move(keys))
      .with_setup_steps({"Go to https://aistudio.google.com and sign in with your Google account",
                         "Click 'Get API key' on the left sidebar", "Create a new API key or select an existing one",
                         "Copy the key and paste it above"})
      .with_setup(model_setup("single_api_key", "default", false, "https://aistudio.google.com/app/apikey"));
}

ProviderMetadata openrouter() {
  // OPENROUTER_PARAMETERS has no default and is optional, so it stays absent until the user sets
  // it.
  std::vector<K> keys{K::make("OPENROUTER_API_KEY", true, true, none, true),
                      K::make("OPENROUTER_HOST", false, false, "https://openrouter.ai", false),
                      K::make("OPENROUTER_PARAMETERS", false, false, none, false)};
  // The ids carry the vendor before a slash, as in "anthropic/claude-sonnet-4". That prefix is
  // part of the id, so the bare name used for the same model elsewhere is not a match.
  return ProviderMetadata::make("openrouter", "OpenRouter", "Router for many model providers",
                                "anthropic/claude-sonnet-4",
                                {"x-ai/grok-code-fast-1", "anthropic/claude-sonnet-4.5", "anthropic/claude-sonnet-4",
                                 "anthropic/claude-opus-4.1", "anthropic/claude-opus-4", "google/gemini-2.5-pro",
                                 "google/gemini-2.5-flash", "deepseek/deepseek-r1-0528", "qwen/qwen3-coder",
                                 "moonshotai/kimi-k2"},
                                "https://openrouter.ai/models", std::move(keys))
      .with_setup_steps({"Go to https://openrouter.ai/settings/keys", "Click 'Create' or use an existing API key",
                         "Copy the key and paste it above"})
      .with_setup(model_setup("single_api_key", "default", false, "https://openrouter.ai/keys"));
}

ProviderMetadata xai() {
  // XAI_HOST is declared again in xai_oauth with the same default, while the credentials differ:
  // an API key here, a sign-in token there.
  std::vector<K> keys{K::make("XAI_API_KEY", true, true, none, true),
                      K::make("XAI_HOST", false, false, "https://api.x.ai/v1", false)};
  // The setup record is in the "additional" group and has no docs link, though the metadata itself
  // links to the models page.
  return ProviderMetadata::with_models("xai", "xAI", "Grok models from xAI, including reasoning and multimodal capabilities",
                                       "grok-4.5", xai_known_models(), "https://docs.x.ai/docs/models",
                                       std::move(keys))
      .with_setup(model_setup("single_api_key", "additional", false, none));
}

ProviderMetadata huggingface() {
  // huggingface_identity hands this list to default_inventory_identity, so it affects the
  // inventory identity as well as the setup form.
  std::vector<K> keys{K::make("HF_TOKEN", true, true, none, true),
                      K::make("HF_HOST", false, false, "https://router.huggingface.co/v1", false)};
  // Model ids are an organisation and a name with their original capitals, such as
  // "Qwen/Qwen3-Coder-Next"; keep the case when adding one. The aliases give the setup record the
  // short name "hf" beside the full id.
  return ProviderMetadata::make(
             "huggingface", "Hugging Face", "Hugging Face Inference Providers via the Hugging Face Router",
             "Qwen/Qwen3-Coder-480B-A35B-Instruct",
             {"MiniMaxAI/MiniMax-M2.1", "MiniMaxAI/MiniMax-M2.5", "MiniMaxAI/MiniMax-M2.7",
              "Qwen/Qwen3-235B-A22B-Thinking", "Qwen/Qwen3-Coder-480B-A35B-Instruct", "Qwen/Qwen3-Coder-Next",
              "Qwen/Qwen3-Embedding-4B", "Qwen/Qwen3-Embedding-8B", "Qwen/Qwen3-Next-80B-A3B-Instruct",
              "Qwen/Qwen3-Next-80B-A3B-Thinking", "Qwen/Qwen3.5-397B-A17B", "XiaomiMiMo/MiMo-V2-Flash",
              "deepseek-ai/DeepSeek-R1", "deepseek-ai/DeepSeek-V3.2", "deepseek-ai/DeepSeek-V4-Pro",
              "moonshotai/Kimi-K2-Instruct", "moonshotai/Kimi-K2-Thinking", "moonshotai/Kimi-K2.5",
              "moonshotai/Kimi-K2.6", "zai-org/GLM-4.7", "zai-org/GLM-4.7-Flash", "zai-org/GLM-5", "zai-org/GLM-5.1"},
             "https://huggingface.co/docs/inference-providers", std::move(keys))
      .with_setup(model_setup("single_api_key", "default", false, "https://huggingface.co/docs/inference-providers")
                      .with_aliases({"huggingface", "hf"}));
}

ProviderMetadata ollama() {
  // The default lets required_keys_present pass with nothing set, but ollama_configured still
  // answers false until OLLAMA_HOST is really in the configuration. A default declared here is
  // therefore not the same as a configured host.
  std::vector<K> keys{K::make("OLLAMA_HOST", true, false, "localhost", true),
                      K::make("OLLAMA_TIMEOUT", false, false, "600", false)};
  return ProviderMetadata::make("ollama", "Ollama", "Local open source models", "qwen3",
                                {"qwen3", "qwen3-vl", "qwen3-coder:30b", "qwen3-coder:480b-cloud"},
                                "https://ollama.com/library", std::move(keys))
      .with_setup(model_setup("config_fields", "default", false, "https://ollama.com")
                      .with_field_override({"OLLAMA_HOST", "Host", "localhost or http://localhost:11434",
                                            "http://localhost:11434"}));
}

ProviderMetadata avian() {
  // With the host defaulted, the API key alone decides whether the required keys are present.
  std::vector<K> keys{K::make("AVIAN_API_KEY", true, true, none, true),
                      K::make("AVIAN_HOST", false, false, "https://api.avian.io/v1", false)};
  // No setup steps or setup record are added, so this kind keeps what make provides for both.
  return ProviderMetadata::make("avian", "Avian",
                                "Cost-effective inference API with DeepSeek, Kimi, GLM, and MiniMax models",
                                "deepseek/deepseek-v3.2",
                                {"deepseek/deepseek-v3.2", "moonshotai/kimi-k2.5", "z-ai/glm-5", "minimax/minimax-m2.5"},
                                "https://avian.io/docs", std::move(keys));
}

ProviderMetadata gondola() {
  // Same pattern as Avian: one required secret, plus an optional host whose default already
  // includes the version path.
  std::vector<K> keys{K::make("GONDOLA_API_KEY", true, true, none, true),
                      K::make("GONDOLA_HOST", false, false, "https://api.gondola.ai/v1", false)};
  // Ids here have no vendor prefix, and the "e2ee-" ones are entries of their own:
  // "e2ee-deepseek-v4-flash" is listed beside "deepseek-v4-flash", not instead of it.
  return ProviderMetadata::make(
             "gondola", "Gondola",
             "Pay-per-request inference via Venice AI, settled in USDC. Privacy-preserving with TEE model options.",
             "deepseek-v4-flash",
             {"claude-opus-5", "claude-sonnet-5", "deepseek-v3.2", "deepseek-v4-flash", "deepseek-v4-pro",
              "e2ee-deepseek-v4-flash", "e2ee-qwen3-6-35b-a3b", "kimi-k2-5", "kimi-k3", "llama-3.3-70b",
              "qwen3-235b-a22b-instruct-2507"},
             "https://gondola.ai/guides", std::move(keys))
      .with_setup(model_setup("single_api_key", "default", false, "https://gondola.ai/guides"));
}

// Declares no host key, so the endpoint is not offered as a setting. The default model is also the
// only listed one; changing it means editing both places.
ProviderMetadata nano_gpt() {
  return ProviderMetadata::make("nano-gpt", "NanoGPT", "Access multiple AI models through NanoGPT's unified API",
                                "anthropic/claude-sonnet-4.6", {"anthropic/claude-sonnet-4.6"},
                                "https://docs.nano-gpt.com", {K::make("NANOGPT_API_KEY", true, true, none, true)});
}

ProviderMetadata tetrate() {
  // The key has no default and must be supplied; the host is optional and defaults to the router's
  // address.
  std::vector<K> keys{K::make("TETRATE_API_KEY", true, true, none, true),
                      K::make("TETRATE_HOST", false, false, "https://api.router.tetrate.ai", false)};
  return ProviderMetadata::make("tetrate", "Tetrate Agent Router Service", "Enterprise router for AI models",
                                "claude-haiku-4-5",
                                {"claude-opus-4-1", "claude-3-7-sonnet-latest", "claude-sonnet-4-20250514",
                                 "gemini-2.5-pro", "gemini-2.0-flash", "gemini-2.0-flash-lite", "gpt-5", "gpt-5-mini",
                                 "gpt-5-nano", "gpt-4.1"},
                                "https://router.tetrate.ai", std::move(keys));
}

ProviderMetadata azure_openai() {
  // Endpoint and deployment name are required without defaults, because they belong to the user's
  // own Azure resource. Neither credential can be marked required: the description allows an API
  // key, an Entra ID token or the Azure credential chain, so demanding one would block users of
  // the others.
  std::vector<K> keys{K::make("AZURE_OPENAI_ENDPOINT", true, false, none, true),
                      K::make("AZURE_OPENAI_DEPLOYMENT_NAME", true, false, none, true),
                      K::make("AZURE_OPENAI_API_VERSION", false, false, none, false),
                      K::make("AZURE_OPENAI_API_KEY", false, true, "", true),
                      K::make("AZURE_OPENAI_AD_TOKEN", false, true, "", true)};
  // Each with_field_override call adds the label and hint for one key. AZURE_OPENAI_API_VERSION
  // gets none, so it has no special label here.
  return ProviderMetadata::make(
             "azure_openai", "Azure OpenAI",
             "Models through Azure OpenAI Service (supports API key, Entra ID bearer token, and Azure credential chain)",
             "gpt-4o", {"gpt-4o", "gpt-4o-mini", "gpt-4"},
             "https://learn.microsoft.com/en-us/azure/ai-services/openai/concepts/models", std::move(keys))
      .with_setup(model_setup("config_fields", "additional", false, none)
                      .with_field_override({"AZURE_OPENAI_ENDPOINT", "Endpoint",
                                            "https://your-resource.openai.azure.com/", none})
                      .with_field_override({"AZURE_OPENAI_DEPLOYMENT_NAME", "Deployment", "gpt-4o", none})
                      .with_field_override({"AZURE_OPENAI_API_KEY", "API Key", "Paste your API key", none})
                      .with_field_override({"AZURE_OPENAI_AD_TOKEN", "Entra ID Token",
                                            "Optional: short-lived Microsoft Entra access token", none}));
}

ProviderMetadata azure_foundry() {
  // Only the endpoint has to be set; both credentials are optional. azure_foundry_identity reads
  // these same five names, so a renamed key must be renamed there, or its value would silently
  // drop out of the identity.
  std::vector<K> keys{K::make("AZURE_FOUNDRY_ENDPOINT", true, false, none, true),
                      K::make("AZURE_FOUNDRY_API_KEY", false, true, "", true),
                      K::make("AZURE_FOUNDRY_AD_TOKEN", false, true, "", false),
                      K::make("AZURE_FOUNDRY_MODEL", false, false, none, true),
                      K::make("AZURE_FOUNDRY_API_VERSION", false, false, none, false)};
  // The list mixes vendors and naming styles, from "Phi-4" to "claude-sonnet-4-6", so entries have
  // to be kept as spelled.
  return ProviderMetadata::make("azure_foundry", "Azure AI Foundry",
                                "OpenAI, Anthropic, and partner models deployed through Azure AI Foundry", "Phi-4",
                                {"Phi-4", "Phi-4-mini", "Meta-Llama-3.3-70B-Instruct", "Mistral-large-2411",
                                 "Cohere-command-r-plus-08-2024", "AI21-Jamba-1.5-Large", "DeepSeek-R1", "DeepSeek-V3",
                                 "glm-4.7", "Kimi-K2-Instruct", "claude-sonnet-4-6", "claude-opus-4-6", "gpt-5", "o3"},
                                "https://learn.microsoft.com/en-us/azure/ai-foundry/model-inference/", std::move(keys));
}

namespace {
// Both Databricks kinds go through here, so they share keys, labels and hints and differ only in
// the arguments. The caller passes a setup record without field overrides; they are added here.
ProviderMetadata databricks_common(std::string name, std::string display, std::string description,
                                   std::string default_model, std::vector<std::string> models, std::string link,
                                   ProviderSetupMetadata setup) {
  // The host is required and has no default, as each workspace has its own. The token stays
  // optional because both callers use the method "host_with_oauth_fallback", which does not depend
  // on a token being entered.
  std::vector<K> keys{K::make("DATABRICKS_HOST", true, false, none, true),
                      K::make("DATABRICKS_TOKEN", false, true, none, true)};
  // The setup record is moved and extended in the same expression, so it must not be used again
  // after this statement.
  return ProviderMetadata::make(std::move(name), std::move(display), std::move(description), std::move(default_model),
                                models, std::move(link), std::move(keys))
      .with_setup(std::move(setup)
                      .with_field_override({"DATABRICKS_HOST", "Host URL",
                                            "https://your-workspace.cloud.databricks.com", none})
                      .with_field_override({"DATABRICKS_TOKEN", "Access Token", "Paste your access token", none}));
}
}  // namespace

// Passes none as the setup's docs link; the documentation address is given only as the metadata
// link.
ProviderMetadata databricks() {
  return databricks_common("databricks", "Databricks", "Models on Databricks AI Gateway", "databricks-claude-sonnet-4",
                           {"databricks-claude-sonnet-4-5", "databricks-meta-llama-3-3-70b-instruct",
                            "databricks-meta-llama-3-1-405b-instruct"},
                           "https://docs.databricks.com/en/generative-ai/external-models/",
                           model_setup("host_with_oauth_fallback", "default", true, none));
}

ProviderMetadata databricks_v2() {
  // Used for both the metadata link and the setup docs, so it is a named value copied into each.
  const std::string link = "https://docs.databricks.com/en/ai-gateway/";
  // Reads the same DATABRICKS_HOST and DATABRICKS_TOKEN as the databricks kind, so one set of
  // values serves both. The alias gives the setup record a second name, "databricks_ai_gateway",
  // beside the id.
  return databricks_common("databricks_v2", "Databricks AI Gateway", "Models on Databricks AI Gateway v2",
                           "databricks-gpt-5-5", {"databricks-gpt-5-5", "databricks-claude-opus-4-7"}, link,
                           model_setup("host_with_oauth_fallback", "additional", true, link)
                               .with_aliases({"databricks_ai_gateway"}));
}

ProviderMetadata litellm() {
  // The API key is the only required key without a default, so required_keys_present depends on it
  // alone. litellm_configured asks something else and is also satisfied by a configured host.
  // Number and switch defaults are text, as in "600" and "true".
  std::vector<K> keys{K::make("LITELLM_API_KEY", true, true, none, true),
                      K::make("LITELLM_HOST", true, false, "http://localhost:4000", true),
                      K::make("LITELLM_BASE_PATH", true, false, "v1/chat/completions", false),
                      K::make("LITELLM_CUSTOM_HEADERS", false, true, none, false),
                      K::make("LITELLM_TIMEOUT", false, false, "600", false),
                      K::make("LITELLM_SUPPORTS_STREAMING", false, false, "true", false)};
  // The model list is empty, since what a proxy serves depends on its own configuration;
  // "gpt-4o-mini" is only the default name.
  return ProviderMetadata::make("litellm", "LiteLLM", "LiteLLM proxy supporting multiple models with automatic prompt caching",
                                "gpt-4o-mini", {}, "https://docs.litellm.ai/docs/", std::move(keys))
      .with_setup(model_setup("config_fields", "additional", false, none)
                      .with_field_override({"LITELLM_HOST", "Host URL", "https://your-litellm-proxy.example.com", none})
                      .with_field_override({"LITELLM_API_KEY", "API Key", "Paste your API key", none}));
}

ProviderMetadata snowflake() {
  // Both keys are required and neither has a default, so a host without a token still counts as
  // incomplete.
  std::vector<K> keys{K::make("SNOWFLAKE_HOST", true, false, none, true),
                      K::make("SNOWFLAKE_TOKEN", true, true, none, true)};
  // Two word orders occur side by side, "claude-sonnet-4-5" and "claude-4-sonnet". They are
  // separate ids and must not be made uniform.
  return ProviderMetadata::make("snowflake", "Snowflake", "Access the latest models using Snowflake Cortex services.",
                                "claude-sonnet-4-5",
                                {"claude-sonnet-4-5", "claude-haiku-4-5", "claude-4-sonnet", "claude-4-opus",
                                 "claude-3-7-sonnet", "claude-3-5-sonnet"},
                                "https://docs.snowflake.com/en/user-guide/snowflake-cortex/llm-functions",
                                std::move(keys))
      .with_setup(model_setup("config_fields", "additional", false, none)
                      .with_field_override({"SNOWFLAKE_HOST", "Host URL",
                                            "https://your-account.snowflakecomputing.com", none})
                      .with_field_override({"SNOWFLAKE_TOKEN", "Access Token", "Paste your access token", none}));
}

// Forwards to the provider library, which holds this definition; changes to its keys or models are
// made there.
ProviderMetadata gcp_vertex_ai() { return provider::gcp_vertex_ai_metadata(); }

}  // namespace tovan::provider_registry::metadata
