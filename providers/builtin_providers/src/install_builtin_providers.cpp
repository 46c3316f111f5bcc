#include "tovan/builtin_providers/install_builtin_providers.hpp"

#include <mutex>

#include "tovan/acp_agent/agent_definitions.hpp"
#include "tovan/async/task.hpp"
#include "tovan/cli_agents/cli_agent_constructors.hpp"
#include "tovan/ollama/ollama_constructor.hpp"
#include "tovan/chatgpt_codex/chatgpt_codex_constructor.hpp"
#include "tovan/gemini_oauth/gemini_oauth_constructor.hpp"
#include "tovan/google/google_constructor.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/snowflake/snowflake_constructor.hpp"
#include "hosted_constructors.hpp"

namespace tovan::builtin_providers {
namespace {

using provider_registry::install_settings_constructor;

async::Task<Result<provider_registry::ProviderPtr>> ready(Result<provider_registry::ProviderPtr> r) { co_return r; }

}  // namespace

void install_builtin_providers() {
  static std::once_flag once;
  std::call_once(once, [] {
    install_settings_constructor("openai", &build_openai);
    install_settings_constructor("openrouter", &build_openrouter);
    install_settings_constructor("databricks", &build_databricks);
    install_settings_constructor("databricks_v2", &build_databricks_v2);
    install_settings_constructor("anthropic", &build_anthropic);
    install_settings_constructor("google", &google::build_google);
    install_settings_constructor("azure_openai", &build_azure_openai);
    install_settings_constructor("azure_foundry", &build_azure_foundry);
    cli_agents::install_cli_agent_providers();
    provider_registry::install_provider_finisher(
        provider_registry::DeclarativeKind::Anthropic,
        std::make_shared<const provider_registry::ProviderFinisher>(&finish_declarative_anthropic));
    install_settings_constructor("ollama", &ollama::build_ollama);
    install_settings_constructor("snowflake", &snowflake::build_snowflake);
    install_settings_constructor("chatgpt_codex", &chatgpt_codex::build_chatgpt_codex);
    install_settings_constructor("tetrate", &build_tetrate);
    install_settings_constructor("litellm", &build_litellm);
    install_settings_constructor("gemini_oauth", &gemini_oauth::build_gemini_oauth);
    provider_registry::install_builtin_constructor("nano-gpt", nanogpt_constructor());
    provider_registry::install_builtin_constructor("gcp_vertex_ai", vertex_constructor());
    acp_agent::install_acp_agent_providers();
    provider_registry::install_provider_finisher(provider_registry::DeclarativeKind::Ollama,
                                         std::make_shared<const provider_registry::ProviderFinisher>(&ollama::finish_declarative_ollama));
    for (std::string_view name : compatible_kinds()) {
      provider_registry::install_builtin_constructor(
          std::string(name),
          provider_registry::immediate_constructor([name](provider_registry::ExtensionList, std::optional<provider_registry::WorkingFolderContext>,
                                                  std::optional<provider_registry::ProviderTlsSettings> tls,
                                                  bool) { return build_compatible(name, std::move(tls)); }));
    }
    auto declarative = std::make_shared<const provider_registry::DeclarativeConstructor>(
        [](provider_registry::DeclarativeProviderConfig d, provider_registry::ExtensionList, std::optional<provider_registry::WorkingFolderContext>,
           std::optional<provider_registry::ProviderTlsSettings> tls, bool) -> async::Task<Result<provider_registry::ProviderPtr>> {
          return ready(build_declarative_openai(std::move(d), std::move(tls)));
        });
    provider_registry::install_declarative_constructor(provider_registry::DeclarativeKind::OpenAiCompatible, declarative);
    provider_registry::install_declarative_constructor(
        provider_registry::DeclarativeKind::OllamaCloud,
        std::make_shared<const provider_registry::DeclarativeConstructor>(
            [](provider_registry::DeclarativeProviderConfig d, provider_registry::ExtensionList,
               std::optional<provider_registry::WorkingFolderContext>, std::optional<provider_registry::ProviderTlsSettings> tls,
               bool) -> async::Task<Result<provider_registry::ProviderPtr>> {
              return ready(build_ollama_cloud(std::move(d), std::move(tls)));
            }));
  });
}

}  // namespace tovan::builtin_providers
