// The kinds that sign in to a subscription or drive another agent program.
#include "tovan/provider_registry/builtin_metadata.hpp"

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry::metadata {
namespace {

using provider::ProviderSetupMetadata;
using K = ConfigKey;
// Shorthand for an absent optional: a key without a default, or a setup without a docs link.
constexpr auto none = std::nullopt;

// A token obtained by the kind's own sign-in.
K token_key(std::string name, bool device_code) {
  // The values are positional, so they rely on the field order of ConfigKey; moving a field there
  // would change what these flags mean without any error from the compiler, since most of them are
  // plain bools. The key is required and secret and has no default, so it counts as present only
  // once the sign-in has stored a token. Only device_code varies: GitHub Copilot and Kimi Code
  // pass true.
  return K{std::move(name), true, true, none, true, device_code, false};
}

// Starts from a default-made record and fills in four things, so every other field keeps the
// default of ProviderSetupMetadata. `docs` may be none, as GitHub Copilot passes it.
ProviderSetupMetadata sign_in_setup(std::string method, std::string query, std::optional<std::string> docs) {
  ProviderSetupMetadata s;
  s.setup_method = std::move(method);
  // Switches on the one capability and leaves the others at their defaults, where agent_setup
  // replaces the whole set.
  s.setup_capabilities.auth = true;
  s.native_connect_query = std::move(query);
  s.docs_url = std::move(docs);
  return s;
}

// Takes the record that cli_agent makes for the program and its aliases, then overwrites the
// fields that differ per agent. Five bools stand side by side, so swapped arguments still compile;
// the order is acp, install, auth, auth_status, only_installed. For example, copilot_acp passes
// true, true, true, false, false: it speaks ACP, offers install and auth, has no auth_status, and
// is shown even when not installed.
ProviderSetupMetadata agent_setup(std::string binary, std::vector<std::string> aliases, bool acp, bool install,
                                  bool auth, bool auth_status, bool only_installed, std::string docs) {
  auto s = ProviderSetupMetadata::cli_agent(std::move(binary), std::move(aliases));
  s.acp = acp;
  // Assigns the whole set, so whatever cli_agent put there is lost. The braces follow the field
  // order of the capability struct.
  s.setup_capabilities = {install, auth, auth_status};
  s.show_only_when_installed = only_installed;
  s.docs_url = std::move(docs);
  return s;
}

// Common shape of the ACP kinds below: the default model is the word "current", the model list is
// empty and there are no configuration keys. With no keys, no required one can be missing, so
// whether such a kind is usable has to be learned from its setup record instead.
ProviderMetadata acp_kind(std::string name, std::string display, std::string description, std::string link,
                          std::vector<std::string> steps, ProviderSetupMetadata setup) {
  // The first empty braces are the model list, the last ones the configuration keys, with the link
  // between them.
  return ProviderMetadata::make(std::move(name), std::move(display), std::move(description), "current", {},
                                std::move(link), {})
      .with_setup_steps(std::move(steps))
      .with_setup(std::move(setup));
}

}  // namespace

// The default model is named apart from the list and need not lead it: "gpt-5.5" is the fifth of
// six entries.
ProviderMetadata chatgpt_codex() {
  return ProviderMetadata::make("chatgpt_codex", "ChatGPT Codex",
                                "Use your ChatGPT Plus/Pro subscription for GPT-5 Codex models via OAuth", "gpt-5.5",
                                {"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna", "gpt-5.6", "gpt-5.5", "gpt-5.4"},
                                "https://openai.com/chatgpt", {token_key("CHATGPT_CODEX_TOKEN", false)})
      .with_setup(sign_in_setup("oauth_device_code", "ChatGPT Codex", "https://chatgpt.com"));
}

ProviderMetadata github_copilot() {
  // Only the token is required. Host, client id and token URL are optional without a default, so
  // leaving them unset does not make required_keys_present fail.
  std::vector<K> keys{token_key("GITHUB_COPILOT_TOKEN", true),
                      K::make("GITHUB_COPILOT_HOST", false, false, none, false),
                      K::make("GITHUB_COPILOT_CLIENT_ID", false, false, none, false),
                      K::make("GITHUB_COPILOT_TOKEN_URL", false, false, none, false)};
  // The setup record gets no docs link, while the metadata keeps its own link to the models page;
  // the two are separate fields and may differ.
  return ProviderMetadata::make(
             "github_copilot", "GitHub Copilot", "GitHub Copilot. Run `tovan configure` and select copilot to set up.",
             "gpt-4.1",
             {"claude-haiku-4.5", "claude-opus-4.5", "claude-opus-4.6", "claude-opus-4.7", "claude-sonnet-4",
              "claude-sonnet-4.5", "claude-sonnet-4.6", "gemini-2.5-pro", "gemini-3-flash-preview",
              "gemini-3.1-pro-preview", "gpt-4.1", "gpt-4o", "grok-code-fast-1", "gpt-5-mini", "gpt-5.2",
              "gpt-5.2-codex", "gpt-5.3-codex", "gpt-5.4", "gpt-5.4-mini", "gpt-5.5"},
             "https://docs.github.com/en/copilot/using-github-copilot/ai-models", std::move(keys))
      .with_setup(sign_in_setup("oauth_device_code", "GitHub Copilot", none));
}

// gemini_cli names this id as its replacement, so a rename here has to be made there too. The
// deprecation notice is part of the description text, and no replacement kind is recorded through
// with_deprecation.
ProviderMetadata gemini_oauth() {
  return ProviderMetadata::make(
      "gemini_oauth", "Gemini",
      "[Deprecated: use the Google provider with a Gemini API key or Vertex AI instead] Sign in with your Google "
      "account to use Gemini models \u2014 no API key needed",
      "gemini-3-flash-preview",
      {"gemini-3-pro-preview", "gemini-3-flash-preview", "gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite",
       "gemini-2.0-flash", "gemini-2.0-flash-lite"},
      "https://ai.google.dev/gemini-api/docs/models", {token_key("GEMINI_OAUTH_TOKEN", false)});
}

// The steps describe the device-code sign-in that token_key flags with true: the browser opens and
// the user types the displayed code. A change of flow needs both the flag and these texts changed.
ProviderMetadata kimi_code() {
  return ProviderMetadata::make("kimi_code", "Kimi Code", "Kimi Code AI models optimized for coding tasks",
                                "kimi-for-coding", {"kimi-for-coding", "kimi-for-coding-highspeed", "k3", "k3-256k"},
                                "https://www.kimi.com/coding/docs", {token_key("KIMI_CODE_TOKEN", true)})
      .with_setup_steps({"Run `tovan configure` and select 'Kimi Code'",
                         "A browser window will open \u2014 log in to https://www.kimi.com and enter the displayed code",
                         "Once authorized, Tovan will save your token automatically"});
}

ProviderMetadata xai_oauth() {
  // XAI_HOST is the same setting, with the same default, that the xai kind declares, so one
  // configured value applies to both names. Keep the two defaults equal.
  std::vector<K> keys{token_key("XAI_OAUTH_TOKEN", false), K::make("XAI_HOST", false, false, "https://api.x.ai/v1", false)};
  // with_models takes finished ModelInfo records, where make takes bare names. Sharing
  // xai_known_models keeps this list the same as that of the API-key kind.
  return ProviderMetadata::with_models(
             "xai_oauth", "xAI (SuperGrok Subscription)",
             "Use your xAI SuperGrok subscription via OAuth instead of an API key. Falls back to a device-code flow on "
             "headless / remote machines.",
             "grok-4.5", xai_known_models(), "https://x.ai/grok", std::move(keys))
      .with_setup(sign_in_setup("oauth_browser", "xAI Grok", "https://x.ai/grok"));
}

// The command key is required but has the default "claude", so required_keys_present passes
// without the user setting anything. The text given to with_deprecation must equal the id in
// claude_acp, hyphen included.
ProviderMetadata claude_code() {
  return ProviderMetadata::make("claude-code", "Claude Code CLI",
                                "[Deprecated: use claude-acp instead] Requires claude CLI installed, no MCPs. Use "
                                "claude-acp for ACP support with extensions.",
                                "default", {}, "https://docs.anthropic.com/en/docs/claude-code/setup",
                                {K::make("CLAUDE_CODE_COMMAND", true, false, "claude", true)})
      .with_deprecation("claude-acp");
}

// The description suggests two replacements, but with_deprecation takes a single id, here
// codex-acp. Defaults are held as text, hence "false" in quotes for CODEX_SKIP_GIT_CHECK.
ProviderMetadata codex() {
  return ProviderMetadata::make("codex", "OpenAI Codex CLI",
                                "[Deprecated: use chatgpt_codex or codex-acp instead] Execute OpenAI models via Codex "
                                "CLI tool. Requires codex CLI installed.",
                                "gpt-5.2-codex", {"gpt-5.2-codex", "gpt-5.2", "gpt-5.1-codex-max", "gpt-5.1-codex-mini"},
                                "https://developers.openai.com/codex/cli",
                                {K::make("CODEX_COMMAND", true, false, "codex", true),
                                 K::make("CODEX_SKIP_GIT_CHECK", false, false, "false", true)})
      .with_deprecation("codex-acp");
}

// Uses agent_setup without acp_kind: acp is false, and the kind has its own command key and model
// list.
ProviderMetadata cursor_agent() {
  // Named once because both the metadata link and the setup docs use it; it is copied into each.
  const std::string docs = "https://docs.cursor.com/en/cli/overview";
  return ProviderMetadata::make("cursor-agent", "Cursor Agent", "Execute AI models via cursor-agent CLI tool", "auto",
                                {"auto", "composer-2", "composer-2-fast", "composer-2.5", "composer-2.5-fast"}, docs,
                                {K::make("CURSOR_AGENT_COMMAND", true, false, "cursor-agent", true)})
      .with_setup(agent_setup("cursor-agent", {"cursor-agent", "cursor_agent", "cursor"}, false, true, true, true,
                              false, docs));
}

// Ids are matched as text, and the spelling is not uniform: this kind is written with a hyphen,
// its replacement "gemini_oauth" with an underscore.
ProviderMetadata gemini_cli() {
  return ProviderMetadata::make("gemini-cli", "Gemini CLI",
                                "[Deprecated: use the Google or Vertex AI provider instead] Execute Gemini models via "
                                "gemini CLI tool. Requires gemini CLI installed.",
                                "gemini-2.5-pro", {"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite"},
                                "https://ai.google.dev/gemini-api/docs",
                                {K::make("GEMINI_CLI_COMMAND", true, false, "gemini", true)})
      .with_deprecation("gemini_oauth");
}

// The program given to agent_setup is the adapter, amp-acp, not the Amp CLI. The steps therefore
// install both, and "amp" appears only as an alias.
ProviderMetadata amp_acp() {
  return acp_kind("amp-acp", "Amp", "Use tovan with your Amp subscription via the amp-acp adapter.", "https://ampcode.com",
                  {"Install the Amp CLI: `curl -fsSL https://ampcode.com/install.sh | bash`",
                   "Install the ACP adapter: `npm install -g amp-acp`",
                   "Ensure your Amp CLI is authenticated (run `amp` to verify)"},
                  agent_setup("amp-acp", {"amp-acp", "amp"}, true, true, true, true, false, "https://ampcode.com"));
}

// Id and program differ here: the kind is "claude-acp", the adapter it runs is "claude-agent-acp".
// The id is also the replacement that claude_code points to, so it cannot change alone.
ProviderMetadata claude_acp() {
  return acp_kind("claude-acp", "Claude Code ACP",
                  "Use tovan with your Claude Code subscription via the claude-agent-acp adapter.",
                  "https://github.com/agentclientprotocol/claude-agent-acp",
                  {"Install the ACP adapter: `npm install -g @agentclientprotocol/claude-agent-acp`",
                   "Ensure your Claude CLI is authenticated (run `claude` to verify)"},
                  agent_setup("claude-agent-acp", {"claude-acp", "claude_code", "claude"}, true, true, true, true,
                              false, "https://docs.anthropic.com/en/docs/claude-code/overview"));
}

// Two npm packages provide a command called codex-acp, so finding the program does not tell which
// one is installed. The first two steps settle that through `--version` before the third installs
// the wanted package.
ProviderMetadata codex_acp() {
  return acp_kind(
      "codex-acp", "Codex ACP", "Use tovan with ChatGPT Plus/Pro or OpenAI API credits via the codex-acp adapter.",
      "https://github.com/agentclientprotocol/codex-acp",
      {"Verify `codex-acp --version` shows `@agentclientprotocol/codex-acp`",
       "If `--version` is rejected, remove `@zed-industries/codex-acp`: `npm uninstall -g @zed-industries/codex-acp`",
       "If `codex-acp` is missing or was removed, install `@agentclientprotocol/codex-acp`: `npm install -g "
       "@agentclientprotocol/codex-acp`",
       "Authenticate with OpenAI: run `codex` and follow the prompts"},
      agent_setup("codex-acp", {"codex-acp", "codex_cli", "codex"}, true, true, true, true, false,
                  "https://github.com/openai/codex"));
}

// The program is the Copilot CLI itself rather than an adapter, so "copilot-acp" exists only as id
// and alias.
ProviderMetadata copilot_acp() {
  return acp_kind("copilot-acp", "GitHub Copilot CLI (ACP)",
                  "Use tovan with your GitHub Copilot subscription via the Copilot CLI.",
                  "https://github.com/github/copilot-cli",
                  {"Install the Copilot CLI: `npm install -g @github/copilot`",
                   "Run `copilot login` to authenticate with your GitHub account"},
                  agent_setup("copilot", {"copilot-acp", "github_copilot", "github_copilot_cli"}, true, true, true,
                              false, false, "https://docs.github.com/en/copilot/github-copilot-in-the-cli"));
}

// The flags true, false, false, false, true mean ACP without install, auth or auth_status, shown
// only when the program is installed. It is the one kind here hidden until then.
ProviderMetadata pi_acp() {
  return acp_kind("pi-acp", "Pi", "Use tovan with Pi via the pi-acp adapter.", "https://github.com/badlogic/pi-mono",
                  {"Install the Pi CLI and the pi-acp adapter", "Ensure your Pi CLI is authenticated (run `pi` to verify)"},
                  agent_setup("pi-acp", {"pi-acp", "pi"}, true, false, false, false, true,
                              "https://github.com/badlogic/pi-mono"));
}

}  // namespace tovan::provider_registry::metadata
