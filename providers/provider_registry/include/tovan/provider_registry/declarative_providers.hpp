#pragma once
// Turning a provider definition into a registry entry, and the constructors that turn a
// definition into a provider.

#include <functional>
#include <string>

#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {

// Which provider a definition stands for.
enum class DeclarativeKind { Anthropic, Ollama, HuggingFace, OllamaCloud, OpenAiCompatible };
DeclarativeKind declarative_kind(const DeclarativeProviderConfig& definition);

// Inserts the definition's entry under its name, replacing any entry of that name.
void register_declarative(ProviderRegistry& registry, DeclarativeProviderConfig definition, ProviderType type);
// The same for a definition the program carries, its text parsed only when the entry is built.
void register_predefined(ProviderRegistry& registry, std::string_view name);
// The identity of a resolved definition.
Result<InventoryIdentity> inventory_identity(const DeclarativeProviderConfig& resolved);

// Builds a provider from a fresh copy of a definition.
using DeclarativeConstructor = std::function<Task<Result<ProviderPtr>>(
    DeclarativeProviderConfig, ExtensionList, std::optional<WorkingFolderContext>, std::optional<ProviderTlsSettings>,
    bool)>;
// The OpenAI-engine and Ollama Cloud constructors come from their providers' libraries.
void install_declarative_constructor(DeclarativeKind kind, std::shared_ptr<const DeclarativeConstructor> ctor);
// A kind built from the definition and the registry's TLS settings alone.
using DeclarativeBuild = Result<ProviderPtr> (*)(DeclarativeProviderConfig, std::optional<ProviderTlsSettings>);
void install_declarative_build(DeclarativeKind kind, DeclarativeBuild build);
void uninstall_declarative_constructor(DeclarativeKind kind);

// The three constructors built here. Each resolves its copy first and does all its checks
// at once. The Anthropic, Ollama and Hugging Face provider values themselves are handed
// over to their libraries through the same seam; until one is installed, the constructor
// fails after its checks with a message that names the provider.
Task<Result<ProviderPtr>> construct_anthropic_provider(DeclarativeProviderConfig definition,
                                                       std::optional<ProviderTlsSettings> tls);
Task<Result<ProviderPtr>> construct_ollama_provider(DeclarativeProviderConfig definition,
                                                    std::optional<ProviderTlsSettings> tls);
Task<Result<ProviderPtr>> construct_huggingface_provider(DeclarativeProviderConfig definition,
                                                         std::optional<ProviderTlsSettings> tls);

// The built-in Hugging Face kind: the router at HF_HOST (or its default address), no predefined
// models, the sign-in token or HF_TOKEN before every request.
Result<ProviderPtr> build_builtin_huggingface(std::optional<ProviderTlsSettings> tls);

// The Hugging Face kind's configured check on a resolved copy of the definition.
bool huggingface_definition_configured(const DeclarativeProviderConfig& definition);

}  // namespace tovan::provider_registry

#include "tovan/http/api_client.hpp"
#include "tovan/provider_registry/ollama_settings.hpp"

namespace tovan::provider_registry {

// What a declarative constructor has built when it hands over to the provider's library.
struct DeclarativeClientParts {
  DeclarativeProviderConfig definition;  // resolved copy
  http::ApiClient client;
  std::optional<std::vector<provider::ModelInfo>> static_models;
  std::string session_id_header;  // lower case, "agent-session-id" by default
  std::string endpoint_prefix;    // Hugging Face only
  std::optional<OllamaRuntimeSettings> ollama_settings;  // Ollama only
  // Anthropic request defaults.
  bool preserve_thinking_context = false;
  bool preserve_unsigned_thinking = false;
  bool emit_clear_thinking = false;
};
using ProviderFinisher = std::function<Result<ProviderPtr>(DeclarativeClientParts)>;
void install_provider_finisher(DeclarativeKind kind, std::shared_ptr<const ProviderFinisher> finisher);
void uninstall_provider_finisher(DeclarativeKind kind);

// The lower-cased header name, or none when the override is not a valid name.
std::optional<std::string> resolve_session_id_header(const std::optional<std::string>& override_name);

}  // namespace tovan::provider_registry
