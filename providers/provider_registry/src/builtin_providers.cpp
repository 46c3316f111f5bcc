#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/builtin_inventory.hpp"
#include "tovan/provider_registry/builtin_metadata.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"

namespace tovan::provider_registry {
namespace {

struct Installed {
  std::mutex mutex;
  std::unordered_map<std::string, SharedConstructor> by_kind;
  std::unordered_map<std::string, SharedConfiguredCheck> checks;
};

// Never destroyed, like the registry built from it: the constructors hold only memory.
Installed& installed() {
  static Installed* const table = new Installed;
  return *table;
}

SharedConstructor lookup(const std::string& kind) {
  auto& t = installed();
  std::lock_guard lock(t.mutex);
  auto it = t.by_kind.find(kind);
  return it == t.by_kind.end() ? nullptr : it->second;
}

Task<Result<ProviderPtr>> forward(std::string kind, ExtensionList ext, std::optional<WorkingFolderContext> ctx,
                                  std::optional<ProviderTlsSettings> tls, bool flag) {
  SharedConstructor ctor = lookup(kind);
  if (!ctor) co_return std::unexpected(not_built_error(kind));
  co_return co_await (*ctor)(std::move(ext), std::move(ctx), std::move(tls), flag);
}

SharedIdentityResolver own_resolver(Result<InventoryIdentity> (*fn)()) {
  return std::make_shared<const InventoryIdentityResolver>(fn);
}
SharedConfiguredCheck own_check(bool (*fn)()) { return std::make_shared<const ConfiguredCheck>(fn); }

InventorySpec marker_spec(bool refresh, SharedConfiguredCheck check = nullptr) {
  return InventorySpec{InventorySpec::default_resolver_marker(), std::move(check), refresh};
}

}  // namespace

void install_builtin_constructor(std::string kind, SharedConstructor constructor) {
  auto& t = installed();
  std::lock_guard lock(t.mutex);
  t.by_kind.insert_or_assign(std::move(kind), std::move(constructor));
}

void install_settings_constructor(std::string kind, SettingsBuild build) {
  install_builtin_constructor(std::move(kind),
                              immediate_constructor([build](ExtensionList, std::optional<WorkingFolderContext>,
                                                            std::optional<ProviderTlsSettings> tls,
                                                            bool) { return build(std::move(tls)); }));
}

void uninstall_builtin_constructor(std::string_view kind) {
  auto& t = installed();
  std::lock_guard lock(t.mutex);
  t.by_kind.erase(std::string(kind));
}

void install_configured_check(std::string kind, SharedConfiguredCheck check) {
  auto& t = installed();
  std::lock_guard lock(t.mutex);
  t.checks.insert_or_assign(std::move(kind), std::move(check));
}

SharedConfiguredCheck forwarding_check(std::string kind) {
  return std::make_shared<const ConfiguredCheck>([kind = std::move(kind)] {
    SharedConfiguredCheck check;
    {
      auto& t = installed();
      std::lock_guard lock(t.mutex);
      if (auto it = t.checks.find(kind); it != t.checks.end()) check = it->second;
    }
    return check && (*check)();
  });
}

Error not_built_error(std::string_view kind) {
  return Error(fmt::format("The {} provider is not available in this build.", kind));
}

SharedConstructor forwarding_constructor(std::string kind) {
  return std::make_shared<const ProviderConstructor>(
      [kind = std::move(kind)](ExtensionList ext, std::optional<WorkingFolderContext> ctx,
                               std::optional<ProviderTlsSettings> tls, bool flag) {
        return forward(kind, std::move(ext), std::move(ctx), std::move(tls), flag);
      });
}

void register_builtin_providers(ProviderRegistry& r) {
  namespace m = metadata;
  namespace b = builtin;
  using P = ProviderType;
  auto add = [&r](std::string_view name, ProviderMetadata (*describe)(), P type, std::optional<InventorySpec> spec) {
    r.defer(std::string(name), [describe, type, spec = std::move(spec), tls = r.tls_settings] {
      ProviderMetadata md = describe();
      auto ctor = forwarding_constructor(md.name);
      return make_registry_entry(std::move(md), std::move(ctor), spec, false, type, tls);
    });
  };
  add("amp-acp", &m::amp_acp, P::Builtin, InventorySpec::acp_agent("amp-acp", "amp-acp", false));
  add("anthropic", &m::anthropic, P::Preferred, InventorySpec{own_resolver(&b::anthropic_identity), nullptr, true});
  add("avian", &m::avian, P::Builtin, std::nullopt);
  add("azure_openai", &m::azure_openai, P::Builtin, std::nullopt);
  add("azure_foundry", &m::azure_foundry, P::Preferred,
      InventorySpec{own_resolver(&b::azure_foundry_identity), forwarding_check("azure_foundry"), true});
  add("chatgpt_codex", &m::chatgpt_codex, P::Preferred, marker_spec(false, own_check(&b::chatgpt_codex_configured)));
  add("claude-acp", &m::claude_acp, P::Builtin, InventorySpec::acp_agent("claude-acp", "claude-agent-acp", true));
  add("claude-code", &m::claude_code, P::Preferred, std::nullopt);
  add("codex-acp", &m::codex_acp, P::Builtin, InventorySpec::acp_agent("codex-acp", "codex-acp", true));
  add("copilot-acp", &m::copilot_acp, P::Builtin, InventorySpec::acp_agent("copilot-acp", "copilot", true));
  add("codex", &m::codex, P::Preferred, std::nullopt);
  add("cursor-agent", &m::cursor_agent, P::Builtin, marker_spec(true));
  add("databricks", &m::databricks, P::Preferred, marker_spec(true));
  add("databricks_v2", &m::databricks_v2, P::Builtin, marker_spec(true));
  add("gcp_vertex_ai", &m::gcp_vertex_ai, P::Builtin, marker_spec(true));
  add("gemini-cli", &m::gemini_cli, P::Builtin, std::nullopt);
  add("gemini_oauth", &m::gemini_oauth, P::Builtin, marker_spec(false, own_check(&b::gemini_oauth_configured)));
  add("github_copilot", &m::github_copilot, P::Builtin, marker_spec(true));
  add("gondola", &m::gondola, P::Builtin, std::nullopt);
  add("google", &m::google, P::Preferred, InventorySpec{own_resolver(&b::google_identity), nullptr, true});
  add("huggingface", &m::huggingface, P::Preferred,
      InventorySpec{own_resolver(&b::huggingface_identity), own_check(&b::huggingface_configured), false});
  add("kimi_code", &m::kimi_code, P::Preferred, marker_spec(true, own_check(&b::kimi_code_configured)));
  add("litellm", &m::litellm, P::Builtin, marker_spec(true, own_check(&b::litellm_configured)));
  add("nano-gpt", &m::nano_gpt, P::Preferred, marker_spec(true));
  add("ollama", &m::ollama, P::Preferred,
      InventorySpec{own_resolver(&b::ollama_identity), own_check(&b::ollama_configured), true});
  add("openai", &m::openai, P::Preferred,
      InventorySpec{own_resolver(&b::openai_identity), own_check(&b::openai_configured), true});
  add("openrouter", &m::openrouter, P::Preferred, marker_spec(true, own_check(&b::openrouter_configured)));
  add("pi-acp", &m::pi_acp, P::Builtin, InventorySpec::acp_agent("pi-acp", "pi-acp", true));
  add("snowflake", &m::snowflake, P::Builtin, std::nullopt);
  add("tetrate", &m::tetrate, P::Preferred, marker_spec(true));
  add("xai", &m::xai, P::Builtin, marker_spec(true));
  add("xai_oauth", &m::xai_oauth, P::Preferred, marker_spec(true, own_check(&b::xai_oauth_configured)));
}

}  // namespace tovan::provider_registry
