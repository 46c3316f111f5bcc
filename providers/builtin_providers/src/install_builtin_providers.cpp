#include "tovan/builtin_providers/install_builtin_providers.hpp"

#include <mutex>

#include "tovan/acp_agent/agent_definitions.hpp"
#include "tovan/async/task.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "hosted_constructors.hpp"

namespace tovan::builtin_providers {
namespace {

using BuildFn = Result<providers::ProviderPtr> (*)(std::optional<providers::ProviderTlsSettings>);

void install(std::string kind, BuildFn build) {
  providers::install_builtin_constructor(
      std::move(kind), providers::immediate_constructor(
                           [build](providers::ExtensionList, std::optional<providers::WorkingFolderContext>,
                                   std::optional<providers::ProviderTlsSettings> tls, bool) { return build(std::move(tls)); }));
}

async::Task<Result<providers::ProviderPtr>> ready(Result<providers::ProviderPtr> r) { co_return r; }

}  // namespace

void install_builtin_providers() {
  static std::once_flag once;
  std::call_once(once, [] {
    install("openai", &build_openai);
    install("openrouter", &build_openrouter);
    install("databricks", &build_databricks);
    install("databricks_v2", &build_databricks_v2);
    install("anthropic", &build_anthropic);
    install("google", &build_google);
    install("azure_openai", &build_azure_openai);
    install("azure_foundry", &build_azure_foundry);
    install_cli_agent_providers();
    providers::install_provider_finisher(
        providers::DeclarativeKind::Anthropic,
        std::make_shared<const providers::ProviderFinisher>(&finish_declarative_anthropic));
    install("ollama", &build_ollama);
    install("snowflake", &build_snowflake);
    install("chatgpt_codex", &build_chatgpt_codex);
    install("tetrate", &build_tetrate);
    install("litellm", &build_litellm);
    install("gemini_oauth", &build_gemini_oauth);
    providers::install_builtin_constructor("nano-gpt", nanogpt_constructor());
    providers::install_builtin_constructor("gcp_vertex_ai", vertex_constructor());
    acp_agent::install_acp_agent_providers();
    providers::install_provider_finisher(providers::DeclarativeKind::Ollama,
                                         std::make_shared<const providers::ProviderFinisher>(&finish_declarative_ollama));
    for (std::string_view name : compatible_kinds()) {
      providers::install_builtin_constructor(
          std::string(name),
          providers::immediate_constructor([name](providers::ExtensionList, std::optional<providers::WorkingFolderContext>,
                                                  std::optional<providers::ProviderTlsSettings> tls,
                                                  bool) { return build_compatible(name, std::move(tls)); }));
    }
    auto declarative = std::make_shared<const providers::DeclarativeConstructor>(
        [](providers::DeclarativeProviderConfig d, providers::ExtensionList, std::optional<providers::WorkingFolderContext>,
           std::optional<providers::ProviderTlsSettings> tls, bool) -> async::Task<Result<providers::ProviderPtr>> {
          return ready(build_declarative_openai(std::move(d), std::move(tls)));
        });
    providers::install_declarative_constructor(providers::DeclarativeKind::OpenAiCompatible, declarative);
    providers::install_declarative_constructor(
        providers::DeclarativeKind::OllamaCloud,
        std::make_shared<const providers::DeclarativeConstructor>(
            [](providers::DeclarativeProviderConfig d, providers::ExtensionList,
               std::optional<providers::WorkingFolderContext>, std::optional<providers::ProviderTlsSettings> tls,
               bool) -> async::Task<Result<providers::ProviderPtr>> {
              return ready(build_ollama_cloud(std::move(d), std::move(tls)));
            }));
  });
}

}  // namespace tovan::builtin_providers
