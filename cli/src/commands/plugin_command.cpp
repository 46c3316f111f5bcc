#include "tovan/cli/commands/plugin_command.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/folder_trust/trust_texts.hpp"
#include "tovan/plugins/folder_commands.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/plugins/installer.hpp"
#include "tovan/plugins/updates.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::plugin {

namespace {

using plugins::formats::InstalledPlugin;

// The plugin's own words (its manifest, the address it came from) are shown cleaned.
std::string report(std::string_view verb, const InstalledPlugin& plugin) {
  using output::clean_display_line;
  std::string text = output::out_style("✓", output::Style::Green) + " " + std::string(verb) + " " +
                     std::string(plugins::formats::format_name(plugin.format)) + " plugin '" +
                     output::out_style(clean_display_line(plugin.name), output::Style::Bold) + "' (" +
                     clean_display_line(plugin.version) + ")\n";
  text += "\n  Source: " + clean_display_line(plugin.source) + "\n";
  text += "  Location: " + clean_display_line(base::to_valid_utf8(plugin.location.native())) + "\n";
  if (plugin.skills.empty()) {
    text += "  No skills imported.\n";
  } else {
    text += "  Imported skills:\n";
    for (const auto& skill : plugin.skills) text += "    - " + clean_display_line(skill.name) + "\n";
  }
  return text;
}

// Records the folder's trust for the commands it starts now, and says which they are.
Result<void> trust_folder(const std::optional<std::string>& given) {
  std::error_code ec;
  const std::filesystem::path folder = given ? std::filesystem::path(*given) : std::filesystem::current_path(ec);
  if (ec) return fail("Failed to get current working directory: " + ec.message());
  std::error_code kind_ec;
  if (!std::filesystem::is_directory(folder, kind_ec)) {
    return fail("Failed to trust folder " + folder_trust::visible(folder.native()) + ": it is not a folder");
  }
  const auto& config = config::Config::global();
  auto check = plugins::folder_commands::check_working_folder(folder, config);
  if (auto kept = folder_trust::remember(check, true, config); !kept) {
    return std::unexpected(config::to_error(kept.error()).context("Failed to trust folder"));
  }
  const std::string name = folder_trust::visible(check.folder.native());
  if (check.commands.empty()) return write_stdout("Trusted folder " + name + ", whose plugins start no commands now.\n");
  return write_stdout("Trusted folder " + name + " to start these commands:\n" + folder_trust::command_listing(check));
}

}  // namespace

Result<void> run_plugin_command(const cli_definition::PluginCommand& command) {
  TOVAN_TRY(auto plugins_dir, config::paths::Paths::dir(config::paths::DirType::Plugins, config::Config::global().environment()));
  if (const auto* install = std::get_if<cli_definition::PluginCommand::Install>(&command.value)) {
    TOVAN_TRY(auto installed, plugins::formats::install_from_url(install->url, install->auto_update, plugins_dir));
    return write_stdout(report("Installed", installed));
  }
  if (const auto* trust = std::get_if<cli_definition::PluginCommand::Trust>(&command.value)) {
    return trust_folder(trust->folder);
  }
  const auto& update = std::get<cli_definition::PluginCommand::Update>(command.value);
  TOVAN_TRY(auto updated, plugins::install::update_plugin(std::chrono::system_clock::now(), plugins_dir, update.name));
  return write_stdout(report("Updated", updated));
}

}  // namespace tovan::cli::commands::plugin
