# Sources that a unity build (TOVAN_UNITY_BUILD) compiles on their own, as the development
# tree compiles every file: each defines a helper or a constant under the same name as
# another file of its library (a log target, say), or a namespace alias or `using` that
# would change what the next file of its batch means. The list was made by compiling each
# library as one batch, so it holds whatever order the batches take. A file that clashes
# later can be renamed apart instead of listed here.
set(TOVAN_UNITY_APART
  agent/src/inference_span.cpp
  cli/output/src/markdown.cpp
  cli/output/src/settings.cpp
  cli/output/src/tool_request.cpp
  cli/session/src/interactive.cpp
  cli/src/commands/review/review_subprocess.cpp
  cli/src/commands/session_diagnostics.cpp
  cli/src/commands/session_transfer.cpp
  core/acp/src/reply_forwarding.cpp
  core/acp/src/session_agent.cpp
  core/acp/src/session_list.cpp
  core/agents/extension_manager/src/tool_call.cpp
  core/agents/markdown_export/src/tool_response_markdown.cpp
  core/agents/reply_loop/src/system_prompt.cpp
  core/agents/reply_loop/src/turn_context.cpp
  core/agents/summon/src/summon_load.cpp
  core/config/src/config_write.cpp
  core/config/src/secret_masking.cpp
  core/config/src/signup.cpp
  core/gateway/src/telegram_updates.cpp
  core/mcp_oauth/src/mcp_oauth_flow.cpp
  core/platform_extensions/src/chat_recall.cpp
  core/platform_extensions/src/extension_manager_extension.cpp
  core/platform_extensions/src/orchestrator_extension.cpp
  core/platform_extensions/src/todo_extension.cpp
  core/plugins/src/plugin_skills.cpp
  core/plugins/src/skill_dirs.cpp
  core/plugins/src/updates.cpp
  core/providers/acp_agent/src/prompt_reply_stream.cpp
  core/providers/acp_agent/src/session_update.cpp
  core/providers/builtin/src/google_constructor.cpp
  core/providers/builtin/src/ollama_constructor.cpp
  core/providers/builtin/src/openai_constructor.cpp
  core/providers/chatgpt_codex/src/chatgpt_tokens.cpp
  core/providers/registry/src/builtin_metadata.cpp
  core/session/src/import_formats/pi_import.cpp
  core/session/src/usage_ledger.cpp
  core/skills/src/skill_render.cpp
  core/sources/src/markdown_source.cpp
  core/sources/src/source_transfer.cpp
  provider-types/conversation/src/message_decoding.cpp
  providers/cli_agents/src/claude_code_provider.cpp
  providers/cli_agents/src/cursor_agent_provider.cpp
  providers/cli_agents/src/gemini_cli_provider.cpp
  providers/cli_agents/src/transcript.cpp
  providers/openai/src/openai_paths.cpp
)
