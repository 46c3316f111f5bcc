# Sources that a unity build (TOVAN_UNITY_BUILD) compiles on their own, as the development
# tree compiles every file: each defines a helper or a constant under the same name as
# another file of its library (a log target, say), or a namespace alias or `using` that
# would change what the next file of its batch means. The list was made by compiling each
# library as one batch, so it holds whatever order the batches take. A file that clashes
# later can be renamed apart instead of listed here.
set(TOVAN_UNITY_APART
  agent/state_machine/src/inference_span.cpp
  cli/output/src/markdown.cpp
  cli/output/src/settings.cpp
  cli/output/src/tool_request.cpp
  cli/cli_session/src/interactive.cpp
  cli/src/commands/review/review_subprocess.cpp
  cli/src/commands/session_diagnostics.cpp
  cli/src/commands/session_transfer.cpp
  services/acp/src/reply_forwarding.cpp
  services/acp/src/session_agent.cpp
  services/acp/src/session_list.cpp
  protocols/extension_manager/src/tool_call.cpp
  services/markdown_export/src/tool_response_markdown.cpp
  agent/agent/src/system_prompt.cpp
  agent/agent/src/turn_context.cpp
  extensions/summon/src/summon_load.cpp
  settings/config/src/config_write.cpp
  settings/config/src/secret_masking.cpp
  settings/config/src/signup.cpp
  services/gateway/src/telegram_updates.cpp
  agent/mcp_oauth/src/mcp_oauth_flow.cpp
  extensions/platform_extensions/src/chat_recall.cpp
  extensions/platform_extensions/src/extension_manager_extension.cpp
  extensions/platform_extensions/src/orchestrator_extension.cpp
  extensions/platform_extensions/src/todo_extension.cpp
  settings/plugins/src/plugin_skills.cpp
  settings/plugins/src/skill_dirs.cpp
  settings/plugins/src/updates.cpp
  providers/acp_agent/src/prompt_reply_stream.cpp
  providers/acp_agent/src/session_update.cpp
  providers/google/src/google_constructor.cpp
  providers/ollama/src/ollama_constructor.cpp
  providers/openai/src/openai_constructor.cpp
  providers/chatgpt_codex/src/chatgpt_tokens.cpp
  providers/provider_registry/src/builtin_metadata.cpp
  agent/session/src/import_formats/pi_import.cpp
  agent/session/src/usage_ledger.cpp
  settings/skills/src/skill_render.cpp
  settings/sources/src/markdown_source.cpp
  settings/sources/src/source_transfer.cpp
  records/conversation/src/message_decoding.cpp
  providers/cli_agents/src/claude_code_provider.cpp
  providers/cli_agents/src/cursor_agent_provider.cpp
  providers/cli_agents/src/gemini_cli_provider.cpp
  providers/cli_agents/src/transcript.cpp
  providers/openai/src/openai_paths.cpp
)
