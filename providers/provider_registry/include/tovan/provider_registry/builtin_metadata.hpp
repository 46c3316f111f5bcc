#pragma once
// The description of every built-in provider kind. Pure data: nothing is read.

#include <vector>

#include "tovan/provider/provider_metadata.hpp"

namespace tovan::provider_registry::metadata {

using provider::ModelInfo;
using provider::ProviderMetadata;

// HTTP API kinds.
ProviderMetadata openai();
ProviderMetadata anthropic();
ProviderMetadata google();
ProviderMetadata openrouter();
ProviderMetadata xai();
ProviderMetadata huggingface();
ProviderMetadata ollama();
ProviderMetadata avian();
ProviderMetadata gondola();
ProviderMetadata nano_gpt();
ProviderMetadata tetrate();
ProviderMetadata azure_openai();
ProviderMetadata azure_foundry();
ProviderMetadata databricks();
ProviderMetadata databricks_v2();
ProviderMetadata litellm();
ProviderMetadata snowflake();
ProviderMetadata gcp_vertex_ai();

// Sign-in, command-line agent and ACP-agent kinds.
ProviderMetadata chatgpt_codex();
ProviderMetadata github_copilot();
ProviderMetadata gemini_oauth();
ProviderMetadata kimi_code();
ProviderMetadata xai_oauth();
ProviderMetadata claude_code();
ProviderMetadata codex();
ProviderMetadata cursor_agent();
ProviderMetadata gemini_cli();
ProviderMetadata amp_acp();
ProviderMetadata claude_acp();
ProviderMetadata codex_acp();
ProviderMetadata copilot_acp();
ProviderMetadata pi_acp();

// The 23 xAI models shared by `xai` and `xai_oauth`, looked up under "xai".
std::vector<ModelInfo> xai_known_models();

}  // namespace tovan::provider_registry::metadata
