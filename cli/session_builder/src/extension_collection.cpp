#include "tovan/session_builder/extension_collection.hpp"

#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/output/extension_strings.hpp>
#include <tovan/session/session_manager.hpp>

#include "build_messages.hpp"

#include "tovan/async/task.hpp"

namespace tovan::session_builder {
namespace {

using extension::ExtensionConfig;

constexpr std::size_t kMaxCommandLineName = 32;

struct CommandLineEntry {
  ExtensionConfig config;
  bool automatic_name = false;
};

bool is_remote_or_stdio(const ExtensionConfig& config) {
  return config.as<extension::StdioExtension>() || config.as<extension::StreamableHttpExtension>();
}

std::vector<ExtensionConfig> known_platform_only(std::vector<ExtensionConfig> configs) {
  std::vector<ExtensionConfig> out;
  for (auto& config : configs) {
    if (config.as<extension::PlatformExtension>() && !extension_manager::find_platform_extension(config.name())) {
      continue;
    }
    out.push_back(std::move(config));
  }
  return out;
}

async::Task<std::vector<ExtensionConfig>> base_list(const SessionBuildOptions& options,
                                                               std::string session_id, const config::Config& config,
                                                               const session::SessionManager& sessions) {
  if (options.run_behavior.resume) {
    auto session = co_await sessions.get_session_record(std::move(session_id));
    if (session) {
      if (auto recorded = agent::session_enabled_extensions(session->extension_data)) co_return std::move(*recorded);
    }
    co_return agent::configured_enabled_extensions(config);
  }
  if (options.extension_options.no_profile) co_return std::vector<ExtensionConfig>{};
  if (options.recipe && options.recipe->extensions) co_return known_platform_only(*options.recipe->extensions);
  co_return agent::configured_enabled_extensions(config);
}

std::vector<CommandLineEntry> command_line_entries(const SessionBuildOptions& options) {
  std::vector<CommandLineEntry> out;
  for (const auto& text : options.extension_options.extensions) {
    auto parsed = output::parse_stdio_extension(text);
    if (!parsed) {
      print_warning(fmt::format("Invalid --extension value '{}' ({}); ignoring", text, parsed.error()));
      continue;
    }
    out.push_back({std::move(*parsed), !output::parse_extension_name_prefix(text).name.has_value()});
  }
  for (const auto& [url, timeout] : options.extension_options.streamable_http_extensions) {
    out.push_back({output::parse_http_extension_url(url, timeout), false});
  }
  for (const auto& text : options.extension_options.builtins) {
    for (auto& config : output::parse_builtin_extension_list(text)) out.push_back({std::move(config), false});
  }
  return out;
}

std::string collapse_and_trim_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_' && (out.empty() || out.back() == '_')) continue;
    out.push_back(c);
  }
  if (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

}  // namespace

std::string command_line_name(const extension::StdioExtension& stdio) {
  std::string launcher = std::filesystem::path(stdio.cmd).filename().string();
  if (launcher.empty() || !base::is_valid_utf8(launcher)) launcher = stdio.cmd;
  std::string joined;
  auto add = [&](std::string_view part) {
    const auto dashes = part.find_first_not_of('-');
    part.remove_prefix(dashes == std::string_view::npos ? part.size() : dashes);
    joined.append(part);
  };
  add(launcher);
  for (const auto& arg : stdio.args) {
    joined.push_back('_');
    add(arg);
  }
  std::string name = collapse_and_trim_underscores(extension::normalize_extension_name(joined));
  if (name.size() > kMaxCommandLineName) {
    name.erase(0, name.size() - kMaxCommandLineName);
    const auto cut = name.find('_');
    if (cut != std::string::npos && cut + 1 < name.size()) name.erase(0, cut + 1);
  }
  return name;
}

async::Task<BuildResult<std::vector<ExtensionConfig>>> collect_extensions(
    const SessionBuildOptions& options, std::string session_id, const config::Config& config,
    const session::SessionManager& sessions, const PluginServerLoader& plugin_servers) {
  std::vector<ExtensionConfig> base = co_await base_list(options, std::move(session_id), config, sessions);
  std::vector<CommandLineEntry> given = command_line_entries(options);

  const bool recipe_lists_extensions = options.recipe && options.recipe->extensions;
  if (!options.extension_options.no_profile && !options.run_behavior.resume && !recipe_lists_extensions && plugin_servers) {
    std::error_code ec;
    std::optional<std::filesystem::path> folder = std::filesystem::current_path(ec);
    if (ec) folder.reset();
    for (auto& server : plugin_servers(folder)) base.push_back(std::move(server));
  }

  // Built-ins named again on the command line are dropped silently.
  std::unordered_set<std::string> builtin_keys;
  for (const auto& config : base) {
    if (!is_remote_or_stdio(config)) builtin_keys.insert(config.key());
  }
  struct Entry {
    ExtensionConfig config;
    bool automatic_name = false;
  };
  std::vector<Entry> full;
  full.reserve(base.size() + given.size());
  for (auto& config : base) full.push_back({std::move(config), false});
  for (auto& entry : given) {
    const std::string key = entry.config.key();
    if (!is_remote_or_stdio(entry.config) && builtin_keys.contains(key)) continue;
    builtin_keys.insert(key);
    full.push_back({std::move(entry.config), entry.automatic_name});
  }

  std::unordered_map<std::string, std::size_t> given_counts;
  for (const auto& entry : full) {
    if (!entry.automatic_name) ++given_counts[entry.config.key()];
  }
  for (const auto& entry : full) {
    if (!entry.automatic_name && given_counts[entry.config.key()] > 1) {
      co_return build_exit(fmt::format("Failed to collect extensions: extension name '{}' is already in use",
                                       entry.config.name()));
    }
  }

  std::unordered_map<std::string, std::size_t> counts;
  std::unordered_set<std::string> used;
  for (const auto& entry : full) {
    const std::string key = entry.config.key();
    ++counts[key];
    used.insert(key);
  }
  std::vector<ExtensionConfig> out;
  out.reserve(full.size());
  for (auto& entry : full) {
    auto* stdio = entry.config.as<extension::StdioExtension>();
    if (entry.automatic_name && stdio && counts[entry.config.key()] > 1) {
      const std::string base_name = command_line_name(*stdio);
      std::string candidate = base_name;
      for (std::uint32_t counter = 2;
           candidate.empty() || used.contains(extension::normalize_extension_name(candidate)); ++counter) {
        candidate = fmt::format("{}_{}", base_name, counter);
      }
      used.insert(extension::normalize_extension_name(candidate));
      stdio->name = std::move(candidate);
    }
    out.push_back(std::move(entry.config));
  }
  co_return out;
}

}  // namespace tovan::session_builder
