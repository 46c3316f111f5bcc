#pragma once
// Installs the constructors of the provider kinds built into this program into the
// registry's seam. Idempotent; call once before the first provider is created.

#include <string_view>
#include <vector>

#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::builtin_providers {

void install_builtin_providers();

// Each kind from the current configuration.
Result<providers::ProviderPtr> build_openai(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_openrouter(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_databricks(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_databricks_v2(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_anthropic(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_google(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_ollama(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_snowflake(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_chatgpt_codex(std::optional<providers::ProviderTlsSettings> tls);
// The https URL of a Snowflake account named or addressed by SNOWFLAKE_HOST.
Result<std::string> snowflake_base_url(std::string host);
// OLLAMA_HOST as the client's base: "http://" unless a scheme is written, 11434 for a bare
// loopback name; fails with "Invalid base URL: ...".
Result<std::string> ollama_base_url(const std::string& host);
Result<providers::ProviderPtr> build_azure_openai(std::optional<providers::ProviderTlsSettings> tls);
Result<providers::ProviderPtr> build_azure_foundry(std::optional<providers::ProviderTlsSettings> tls);
// The kinds that are the plain chat-completions provider under their own key and host.
Result<providers::ProviderPtr> build_compatible(std::string_view name,
                                                std::optional<providers::ProviderTlsSettings> tls);
std::vector<std::string_view> compatible_kinds();
// A user or predefined definition of the OpenAI engine (Ollama Cloud included).
Result<providers::ProviderPtr> build_declarative_openai(providers::DeclarativeProviderConfig definition,
                                                        std::optional<providers::ProviderTlsSettings> tls);

// A definition of the Anthropic engine, from the client the registry built for it.
Result<providers::ProviderPtr> finish_declarative_anthropic(providers::DeclarativeClientParts parts);
// A definition of the Ollama engine, likewise.
Result<providers::ProviderPtr> finish_declarative_ollama(providers::DeclarativeClientParts parts);

// The command-line agents as providers: claude-code, codex, cursor-agent and gemini-cli.
void install_cli_agent_providers();

}  // namespace tovan::builtin_providers
