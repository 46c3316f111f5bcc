#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <sstream>

#include "tovan/cli/commands/info.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/cli_definition/command_line.hpp"
#include "tovan/config/all_values.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/session_utilities.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::cli::commands::info {

namespace {

using output::Style;
namespace fs = std::filesystem;

constexpr const char* kConfigure = "tovan configure";

std::string styled(std::string_view text, Style style) { return output::out_style(text, style); }

// Configured values, paths and what a provider answered are outside text.
std::string shown(std::string_view text) { return output::clean_display_text(text); }

void line(std::string_view text) {
  auto& out = *output::console().out;
  out << text << '\n';
}

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string path_or_empty(config::paths::DirType kind) {
  auto dir = config::paths::Paths::dir(kind);
  return dir ? dir->string() : std::string();
}

// One way the provider check ends, already as its rows.
struct CheckRows {
  std::vector<std::pair<std::string, std::string>> rows;
  bool ok = false;
};

CheckRows not_configured(std::string label, const config::ConfigError& error) {
  return {{{std::move(label), styled("not configured:", Style::Red) + " " + shown(error.message())},
           {"Hint:", "Run '" + styled(kConfigure, Style::Cyan) + "'"}}};
}

async::Task<CheckRows> provider_check() {
  auto& config = config::Config::global();
  const auto provider_name = config::providers::active_provider_name(config);
  const auto model_name = config::providers::active_model_name(config);
  if (!provider_name) co_return not_configured("Provider:", config::ConfigError::not_found("TOVAN_PROVIDER"));
  if (!model_name) co_return not_configured("Model:", config::ConfigError::not_found("TOVAN_MODEL"));

  auto model = config::model::new_for_provider(config, *provider_name, *model_name);
  if (!model) co_return CheckRows{{{"Model:", styled("invalid:", Style::Red) + " " + shown(model.error().message())}}};

  auto created = co_await provider_registry::init::create(*provider_name, {});
  if (!created) {
    if (auto note = provider_registry::init::unknown_provider_note(created.error(), *provider_name)) {
      *output::console().err << output::err_style("Warning: " + *note, Style::Yellow) << '\n';
    }
    const std::string text = created.error().message();
    const std::string failed = styled("FAILED", Style::Red | Style::Bold) + " " + shown(text);
    if (text.find("not found") != std::string::npos || text.find("API_KEY") != std::string::npos) {
      co_return CheckRows{{{"Auth:", failed},
                           {"Hint:", "Set the API key in your environment or run '" + styled(kConfigure, Style::Cyan) + "'"}}};
    }
    co_return CheckRows{{{"Provider:", failed},
                         {"Hint:", "Check the provider name and config, or run '" + styled(kConfigure, Style::Cyan) + "'"}}};
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<conversation::Message> messages{conversation::Message::user().with_text("Say 'ok'")};
  auto answer = co_await session_context::with_session_id(std::string("check"),
                                                          (*created)->complete(*model, "", std::move(messages), {}));
  if (!answer) {
    const std::string failed = styled("FAILED", Style::Red | Style::Bold) + " " + shown(answer.error().display());
    if (answer.error().kind == provider::ProviderErrorKind::Authentication) {
      co_return CheckRows{{{"Auth:", failed}, {"Hint:", "Check your API key or run '" + styled(kConfigure, Style::Cyan) + "'"}}};
    }
    co_return CheckRows{{{"Check:", failed}}};
  }
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", elapsed);
  co_return CheckRows{{{"Provider:", *provider_name},
                       {"Model:", *model_name},
                       {"Auth:", styled("ok", Style::Green)},
                       {"Connection:", styled("ok", Style::Green) + " (verified in " + seconds + "s)"}},
                      true};
}

}  // namespace

std::string path_status(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return "";
  fs::path ancestor = path;
  bool found = false;
  while (ancestor.has_parent_path() && ancestor.parent_path() != ancestor) {
    ancestor = ancestor.parent_path();
    if (::stat(ancestor.c_str(), &st) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return styled("missing (no writable parent)", Style::Red);
  if (::stat(ancestor.c_str(), &st) != 0) return styled("missing (cannot check)", Style::Red);
  // No write permission for anyone stands for the read-only attribute.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return styled("missing (read-only parent)", Style::Red);
  return styled("missing (can create)", Style::Dim);
}

async::Task<Result<void>> handle_info(bool verbose, bool check) {
  using config::paths::DirType;
  const std::string logs = (fs::path(path_or_empty(DirType::State)) / "logs").string();
  const std::string db = (fs::path(path_or_empty(DirType::Data)) / "sessions" / "sessions.db").string();
  auto& config = config::Config::global();
  const std::string config_dir = path_or_empty(DirType::Config);
  const std::string config_yaml = (fs::path(config_dir) / "config.yaml").string();
  const std::pair<const char*, std::string> entries[] = {
      {"Config dir:", config_dir}, {"Config yaml:", config_yaml}, {"Sessions DB (sqlite):", db}, {"Logs dir:", logs}};

  std::size_t label_width = 0;
  std::size_t path_width = 0;
  for (const auto& [label, path] : entries) {
    label_width = std::max(label_width, std::string_view(label).size());
    path_width = std::max(path_width, shown(path).size());
  }
  label_width += 4;
  path_width += 4;

  auto& out = *output::console().out;
  line(styled("tovan Version:", Style::Cyan | Style::Bold));
  output::print_info_row("Version:", cli_definition::kCliVersion, label_width);
  line("");
  line(styled("Paths:", Style::Cyan | Style::Bold));
  for (const auto& [label, path] : entries) {
    line(padded(label, label_width) + padded(shown(path), path_width) + path_status(path));
  }

  if (verbose) {
    line("");
    line(styled("tovan Configuration:", Style::Cyan | Style::Bold));
    out.flush();
    auto values = config::all_values(config);
    if (!values) co_return fail(values.error().message());
    if (values->empty()) {
      line("  No configuration values set");
      line("  Run '" + styled(kConfigure, Style::Cyan) + "' to configure tovan");
    } else {
      std::vector<std::pair<std::string, Json>> sorted(values->begin(), values->end());
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      Json map = Json::object();
      for (auto& [key, value] : sorted) map[key] = std::move(value);
      if (auto text = config::emit_yaml(config::from_json(map))) {
        std::istringstream lines(*text);
        for (std::string l; std::getline(lines, l);) {
          if (!l.empty() && l.back() == '\r') l.pop_back();
          line("  " + shown(l));
        }
      }
    }
  }

  if (check) {
    line("");
    line(styled("Provider Check:", Style::Cyan | Style::Bold));
    out.flush();
    auto outcome = co_await provider_check();
    for (const auto& [label, value] : outcome.rows) output::print_info_row(label, value, label_width);
    if (auto written = check_stdout(); !written) co_return written;
    if (!outcome.ok) co_return fail("provider check failed");
  }
  co_return check_stdout();
}

}  // namespace tovan::cli::commands::info
