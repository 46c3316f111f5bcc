/*
 * Registers the built-in providers with the provider registry, once per process. Constructors are
 * filed under a provider name, while finishers and declarative builds are filed under a kind of
 * definition. Most entries pass the address of a build function, so that function does not run
 * during installation. Some modules register their own entries through an install function called
 * from the same block.
 */
#include "tovan/builtin_providers/install_builtin_providers.hpp"

#include <mutex>

#include "tovan/acp_agent/agent_definitions.hpp"
#include "tovan/anthropic/anthropic_constructor.hpp"
#include "tovan/azure_foundry/azure_foundry_constructor.hpp"
#include "tovan/azure_openai/azure_openai_constructor.hpp"
#include "tovan/chatgpt_codex/chatgpt_codex_constructor.hpp"
#include "tovan/cli_agents/cli_agent_constructors.hpp"
#include "tovan/databricks/databricks_constructor.hpp"
#include "tovan/databricks_v2/databricks_v2_constructor.hpp"
#include "tovan/gcpvertexai/vertex_constructor.hpp"
#include "tovan/gemini_oauth/gemini_oauth_constructor.hpp"
#include "tovan/google/google_constructor.hpp"
#include "tovan/hosted/hosted_constructors.hpp"
#include "tovan/huggingface/huggingface_provider.hpp"
#include "tovan/ollama/ollama_constructor.hpp"
#include "tovan/openai/openai_constructor.hpp"
#include "tovan/openai_compatible/compatible_constructors.hpp"
#include "tovan/openrouter/openrouter_constructor.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/snowflake/snowflake_constructor.hpp"

namespace tovan::builtin_providers {
namespace {

using provider_registry::DeclarativeKind;
using provider_registry::install_settings_constructor;

// Lets the calls below pass a plain function: it is wrapped as a ProviderFinisher in the shared
// pointer to const that the registry takes.
void install_finisher(DeclarativeKind kind, provider_registry::ProviderFinisher finish) {
  provider_registry::install_provider_finisher(kind,
                                               std::make_shared<const provider_registry::ProviderFinisher>(std::move(finish)));
}

}  // namespace

// May be called repeatedly and from several threads: std::call_once runs the block once, and
// callers arriving meanwhile wait until it has finished. If the block throws, the flag stays unset
// and the next call starts again from the first entry.
void install_builtin_providers() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_settings_constructor("openai", &openai::build_openai);
    install_settings_constructor("openrouter", &openrouter::build_openrouter);
    install_settings_constructor("databricks", &databricks::build_databricks);
    install_settings_constructor("databricks_v2", &databricks_v2::build_databricks_v2);
    install_settings_constructor("anthropic", &anthropic::build_anthropic);
    install_settings_constructor("google", &google::build_google);
    install_settings_constructor("azure_openai", &azure_openai::build_azure_openai);
    install_settings_constructor("azure_foundry", &azure_foundry::build_azure_foundry);
    // A check is filed under the same name as the constructor above, so the two strings have to
    // stay equal.
    provider_registry::install_configured_check("azure_foundry",
                                                std::make_shared<const provider_registry::ConfiguredCheck>(&azure_foundry::configured));
    // This module files its own entries, as do the ACP agents and the compatible kinds further
    // down; a new provider of those groups needs no line here.
    cli_agents::install_cli_agent_providers();
    install_settings_constructor("ollama", &ollama::build_ollama);
    install_settings_constructor("snowflake", &snowflake::build_snowflake);
    install_settings_constructor("chatgpt_codex", &chatgpt_codex::build_chatgpt_codex);
    install_settings_constructor("tetrate", &hosted::build_tetrate);
    install_settings_constructor("litellm", &hosted::build_litellm);
    install_settings_constructor("gemini_oauth", &gemini_oauth::build_gemini_oauth);
    // Here the function is called at once and the constructor it returns is registered, unlike the
    // entries above, which pass a function's address.
    provider_registry::install_builtin_constructor("nano-gpt", hosted::nanogpt_constructor());
    provider_registry::install_builtin_constructor("gcp_vertex_ai", gcpvertexai::vertex_constructor());
    acp_agent::install_acp_agent_providers();
    openai_compatible::install_compatible_kinds();
    // The key is now the kind of a declarative definition instead of a provider name.
    install_finisher(DeclarativeKind::Anthropic, &anthropic::finish_declarative_anthropic);
    install_finisher(DeclarativeKind::Ollama, &ollama::finish_declarative_ollama);
    install_finisher(DeclarativeKind::HuggingFace, &huggingface::finish_declarative_huggingface);
    // huggingface is registered both ways: a finisher for its kind and a constructor for its name.
    install_settings_constructor("huggingface", &provider_registry::build_builtin_huggingface);
    // These two kinds get a build function of their own where the three above get a finisher.
    provider_registry::install_declarative_build(DeclarativeKind::OpenAiCompatible, &openai::build_declarative_openai);
    provider_registry::install_declarative_build(DeclarativeKind::OllamaCloud, &hosted::build_ollama_cloud);
  });
}

}  // namespace tovan::builtin_providers
