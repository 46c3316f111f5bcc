/*
 * Builds the Gemini, Cursor, Claude Code and Codex providers and registers a constructor for each
 * under its built-in name. A constructor first resolves the agent's command on the search paths,
 * then fills in that provider's settings, and the first failing step ends the build with its
 * error. For Claude Code and Codex the extension list is resolved against the configured secrets
 * and turned into the form the agent reads: a JSON file for the first, configuration overrides for
 * the second. Some settings are fixed while the provider is built, while others are stored as
 * callbacks that read the configuration or session anew when called.
 */
#include <algorithm>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include <ctime>
#include <fstream>

#include "tovan/cli_agents/cli_agent_constructors.hpp"
#include "tovan/cli_agents/claude_code_provider.hpp"
#include "tovan/cli_agents/codex_provider.hpp"
#include "tovan/cli_agents/cursor_agent_provider.hpp"
#include "tovan/cli_agents/gemini_cli_provider.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/config/tovan_mode.hpp"
#include "tovan/extension/toml_quote.hpp"
#include "tovan/extension_manager/config_secret_source.hpp"
#include "tovan/extension_manager/env_resolution.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/search_paths/search_paths.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::cli_agents {
namespace {

using provider_registry::ExtensionList;

// The configured command, else the agent's own name; an unreadable value is the default.
std::string command_setting(std::string_view key, std::string_view fallback) {
  // The value is read as a string, so a missing key and one that can't be read that way both end
  // in the fallback.
  auto v = config::Config::global().get_param<std::string>(key);
  return v ? *v : std::string(fallback);
}

// Finds the executable once, while the provider is built, so an agent that can't be found fails
// the construction and not the first turn. The child's search path and the session id are stored
// as callbacks, because both can change during the provider's life.
Result<AgentCommand> agent_command(std::string_view key, std::string_view fallback) {
  TOVAN_TRY(auto found, search_paths::SearchPaths::builder().with_npm().resolve(command_setting(key, fallback)));
  AgentCommand command;
  command.path = std::move(found);
  // Built at every start, so a changed TOVAN_SEARCH_PATHS reaches the next child.
  command.child_path = []() -> std::optional<std::string> {
    auto value = search_paths::SearchPaths::builder().with_npm().path();
    // A search path that can't be built is passed on as no value, not as an error, so it doesn't
    // stop the start of the child by itself.
    if (!value) return std::nullopt;
    return std::move(*value);
  };
  // Without a current session the id is the empty string. CodexProvider keeps its modes by this
  // id, so calls made outside a session share one entry.
  command.session_id = [] { return session_context::current_session_id().value_or(""); };
  return command;
}

// Writes the entries as an inline TOML table. The map hands them out in key order, so equal
// settings give equal text; B=2 and A=1 become {"A" = "1", "B" = "2"}, and an empty map becomes
// {}. Names are quoted as well as values, since a bare TOML key allows only a few characters.
std::string sorted_table(const std::map<std::string, std::string>& entries) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += extension::quote_toml_string(name) + " = " + extension::quote_toml_string(value);
  }
  return out + "}";
}

// Makes the key=value strings that CodexProvider::stream passes after "-c", one string per
// setting. A stdio extension with key "fs", command "npx" and arguments "-y" and "srv" gives
// mcp_servers.fs.command="npx" and mcp_servers.fs.args=["-y", "srv"]. Empty arguments,
// environments and headers add no string, and extensions of other kinds are passed over. The
// environment and header values may be resolved secrets.
Result<std::vector<std::string>> codex_overrides(const ExtensionList& extensions) {
  std::vector<std::string> out;
  for (const auto& ext : extensions) {
    const auto prefix = "mcp_servers." + ext.key();
    if (const auto* stdio = ext.as<extension::StdioExtension>()) {
      out.push_back(prefix + ".command=" + extension::quote_toml_string(stdio->cmd));
      if (!stdio->args.empty()) {
        std::string args = "[";
        for (std::size_t i = 0; i < stdio->args.size(); ++i) {
          if (i > 0) args += ", ";
          args += extension::quote_toml_string(stdio->args[i]);
        }
        out.push_back(prefix + ".args=" + args + "]");
      }
      if (!stdio->envs.empty()) out.push_back(prefix + ".env=" + sorted_table(stdio->envs.entries()));
    } else if (const auto* http = ext.as<extension::StreamableHttpExtension>()) {
      // Checked before the url is written: the url alone would say nothing of the socket, and
      // Codex would connect over the network instead. One such extension fails the whole list, so
      // no provider is built with part of its extensions.
      if (http->socket) {
        return fail(fmt::format(
            "Codex provider does not support socket-backed Streamable HTTP extension '{}'; use a provider that "
            "preserves socket-backed MCP transport, or remove the socket setting only if remote HTTP is intended",
            ext.name()));
      }
      out.push_back(prefix + ".url=" + extension::quote_toml_string(http->uri));
      if (!http->headers.empty()) out.push_back(prefix + ".http_headers=" + sorted_table(http->headers));
    }
  }
  return out;
}

// The extensions as the agent gets them: secrets named by their environment keys filled
// in, references in their settings replaced. In list order; the first failure ends it.
// The result holds secrets: it goes only into the agent's private configuration.
Result<ExtensionList> resolved(const ExtensionList& extensions) {
  extension_manager::ConfigSecretSource secrets(config::Config::global());
  ExtensionList out;
  out.reserve(extensions.size());
  for (const auto& ext : extensions) {
    auto r = extension_manager::resolve(ext, secrets);
    // The resolver's error is reduced to its display text here, and what was resolved so far is
    // dropped with the local list.
    if (!r) return fail(r.error().display());
    out.push_back(std::move(*r));
  }
  return out;
}

// Accepts a JSON boolean or a string that spells "true" in any letter case, so true, "true" and
// "TRUE" switch the check off. A missing key, a number such as 1 and a string such as "yes" leave
// it on.
bool skip_git_check() {
  auto v = config::Config::global().get_param<Json>("CODEX_SKIP_GIT_CHECK");
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (!v->is_string()) return false;
  auto text = v->get<std::string>();
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold for bytes above 127.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "true";
}

// Falls back to the system's temporary folder when there is no state folder, so callers get a path
// in either case. The folder is only named here; whoever writes into it has to create it.
std::filesystem::path state_folder() {
  auto dir = config::paths::Paths::dir(config::paths::DirType::State);
  return dir ? *dir : std::filesystem::temp_directory_path();
}

Result<provider_registry::ProviderPtr> build_gemini_cli() {
  TOVAN_TRY(auto command, agent_command("GEMINI_CLI_COMMAND", "gemini"));
  provider_registry::ProviderPtr p = std::make_shared<GeminiCliProvider>(std::move(command));
  return p;
}

Result<provider_registry::ProviderPtr> build_cursor_agent() {
  TOVAN_TRY(auto command, agent_command("CURSOR_AGENT_COMMAND", "cursor-agent"));
  provider_registry::ProviderPtr p = std::make_shared<CursorAgentProvider>(std::move(command));
  return p;
}

// The command is resolved first, so a missing Codex is reported before any secret is looked up.
// Extensions have to be resolved before the overrides are made from them, since the overrides copy
// the final values; later changes to secrets or extensions need a new provider.
Result<provider_registry::ProviderPtr> build_codex(const ExtensionList& extensions) {
  TOVAN_TRY(auto command, agent_command("CODEX_COMMAND", "codex"));
  CodexSettings settings;
  settings.command = std::move(command);
  settings.skip_git_check = skip_git_check();
  TOVAN_TRY(auto extensions_in_use, resolved(extensions));
  TOVAN_TRY(auto overrides, codex_overrides(extensions_in_use));
  settings.config_overrides = std::move(overrides);
  // Read again for each turn, unlike the git check and the overrides. An unreadable value gives
  // nothing, and codex_effort_word then picks its own default.
  settings.reasoning_effort = []() -> std::optional<std::string> {
    auto v = config::Config::global().get_param<std::string>("CODEX_REASONING_EFFORT");
    if (!v) return std::nullopt;
    return std::move(*v);
  };
  // Only the path is set; CodexProvider::stream creates the folder before it builds a prompt.
  settings.images_folder = state_folder() / "codex" / "images";
  provider_registry::ProviderPtr p = std::make_shared<CodexProvider>(std::move(settings));
  return p;
}

// The "mcpServers" object of the extensions that run as servers, by their keys.
provider::Json mcp_servers(const ExtensionList& extensions) {
  // Starts as an explicit object, since a default JSON value is null.
  provider::Json servers = provider::Json::object();
  for (const auto& ext : extensions) {
    provider::Json entry = provider::Json::object();
    if (const auto* stdio = ext.as<extension::StdioExtension>()) {
      entry["type"] = "stdio";
      entry["command"] = stdio->cmd;
      if (!stdio->args.empty()) entry["args"] = stdio->args;
      if (!stdio->envs.empty()) entry["env"] = stdio->envs.entries();
    } else if (const auto* http = ext.as<extension::StreamableHttpExtension>()) {
      entry["type"] = "http";
      entry["url"] = http->uri;
      if (!http->headers.empty()) entry["headers"] = http->headers;
    } else {
      // Leaves before the entry is stored, so an extension that is neither stdio nor HTTP adds no
      // empty server.
      continue;
    }
    // Entries are stored by key, so of two extensions with the same key the later one replaces the
    // earlier.
    servers[ext.key()] = std::move(entry);
  }
  return servers;
}

// Claude Code gets its servers through a temporary configuration file, whose handle is kept in the
// settings. The file is complete on disk before the provider exists, and any failure while writing
// it fails the construction.
Result<provider_registry::ProviderPtr> build_claude_code(const ExtensionList& extensions) {
  TOVAN_TRY(auto command, agent_command("CLAUDE_CODE_COMMAND", "claude"));
  ClaudeCodeSettings settings;
  settings.command = std::move(command);
  settings.state_folder = state_folder();
  TOVAN_TRY(auto extensions_in_use, resolved(extensions));
  auto servers = mcp_servers(extensions_in_use);
  // With no servers to describe, no file is made and mcp_config keeps its initial value.
  if (!servers.empty()) {
    const auto folder = settings.state_folder / "claude-code";
    std::error_code ec;
    // The error code overload keeps this from throwing. If the folder is still missing afterwards,
    // creating the file in it fails below and that error is returned.
    std::filesystem::create_directories(folder, ec);
    const auto now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    // The format gives a four-digit year, month and day: eight characters and the closing null,
    // nine of the sixteen bytes. The date is in UTC, so the name doesn't depend on the machine's
    // time zone.
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    auto file = os::TempFile::create(folder, std::string("mcp-config-") + date + "_", ".json");
    if (!file) return fail(file.error().display());
    provider::Json config = provider::Json::object();
    config["mcpServers"] = std::move(servers);
    std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
    out << provider::compact(config);
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers all three steps. The flush also matters because the stream is still open when the
    // handle moves on.
    if (!out.flush()) return fail("Failed to write the MCP configuration file " + file->path().string());
    // Moving the handle gives the file's ownership to the settings and from there to the provider;
    // as a local it would end with this block.
    settings.mcp_config = std::move(*file);
  }
  // Asks the configuration at each call, so a changed mode counts without building a new provider.
  // An unreadable mode is taken as Auto.
  settings.configured_mode = [] {
    auto mode = config::get_tovan_mode(config::Config::global());
    return mode ? *mode : provider::TovanMode::Auto;
  };
  provider_registry::ProviderPtr p = std::make_shared<ClaudeCodeProvider>(std::move(settings));
  return p;
}

}  // namespace

// Stores the constructors only: commands are looked up inside the lambdas, so an agent that isn't
// installed doesn't disturb the registration of the others. The Gemini and Cursor lambdas drop the
// extension list, and none of the four uses the working folder, the TLS settings or the flag.
void install_cli_agent_providers() {
  using provider_registry::ProviderTlsSettings;
  using provider_registry::WorkingFolderContext;
  provider_registry::install_builtin_constructor(
      "gemini-cli", provider_registry::immediate_constructor([](ExtensionList, std::optional<WorkingFolderContext>,
                                                        std::optional<ProviderTlsSettings>, bool) { return build_gemini_cli(); }));
  provider_registry::install_builtin_constructor(
      "cursor-agent", provider_registry::immediate_constructor([](ExtensionList, std::optional<WorkingFolderContext>,
                                                          std::optional<ProviderTlsSettings>, bool) { return build_cursor_agent(); }));
  provider_registry::install_builtin_constructor(
      "claude-code", provider_registry::immediate_constructor([](ExtensionList ext, std::optional<WorkingFolderContext>,
                                                         std::optional<ProviderTlsSettings>, bool) { return build_claude_code(ext); }));
  provider_registry::install_builtin_constructor(
      "codex", provider_registry::immediate_constructor([](ExtensionList ext, std::optional<WorkingFolderContext>,
                                                   std::optional<ProviderTlsSettings>, bool) { return build_codex(ext); }));
}

}  // namespace tovan::cli_agents
