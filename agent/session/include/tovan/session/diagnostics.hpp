#pragma once
// The diagnostics report of a session: system facts at level summary; at level full also
// the configuration file, the exported session, recent log files, the prompt templates in
// force, the scheduler's file and scheduled recipes, and the problems met on the way.
// Large files are cut to their head and tail around an "... (N bytes omitted) ..." marker.

#include <cstdint>
#include <filesystem>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/session/error.hpp"
#include "tovan/session_record/session.hpp"

namespace tovan::session {

class SessionManager;

namespace diagnostics {

enum class DiagnosticsLevel { summary = 0, full = 1 };

struct SystemInfo {
  std::string app_version;
  std::string os;
  std::string os_version;  // "major.minor.build", or "unknown"
  std::string architecture;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::vector<std::string> enabled_extensions;
};

struct DiagnosticsConfig {
  std::string config_path;
  std::optional<std::string> config_yaml;
  bool truncated = false;
};

struct DiagnosticsLogFile {
  std::string path;
  std::string content;
  bool truncated = false;
};

struct DiagnosticsPrompt {
  std::string name;
  std::string content;
};

struct DiagnosticsFile {
  std::string path;
  std::string content;
};

struct DiagnosticsError {
  std::string path;
  std::string message;
};

struct DiagnosticsReport {
  std::uint32_t schema_version = 1;
  std::string generated_at;
  DiagnosticsLevel level = DiagnosticsLevel::summary;
  SystemInfo system;
  std::optional<DiagnosticsConfig> config;
  std::vector<std::string> enabled_extensions;
  std::optional<Json> session;
  std::vector<DiagnosticsLogFile> cli_logs;
  std::vector<DiagnosticsLogFile> llm_logs;
  std::vector<DiagnosticsPrompt> prompts;
  std::optional<Json> schedule;
  std::vector<DiagnosticsFile> scheduled_recipes;
  std::vector<DiagnosticsError> errors;
};

// One system fact as both outputs name it: the report's JSON key and the doctor's label.
// An absent provider or model is null.
struct SystemFact {
  std::string_view key;    // "app_version"
  std::string_view label;  // "App Version"
  Json value;              // a text, null, or the list of extension names
};
// The facts in the order both outputs give them.
[[nodiscard]] std::vector<SystemFact> system_facts(const SystemInfo& info);

// Where the report looks, and the system facts it reports.
struct DiagnosticsSources {
  std::filesystem::path config_file;  // config.yaml
  std::filesystem::path data_dir;     // schedule.json, scheduled_recipes/
  std::filesystem::path state_dir;    // logs/
  std::optional<std::filesystem::path> prompts_dir;
  SystemInfo system;
  // The configuration keys that hold secrets; their values in config.yaml are masked.
  std::set<std::string> secret_keys;
};

// The sources of this process: the configuration store's folders and settings.
[[nodiscard]] DiagnosticsSources default_sources();
[[nodiscard]] SystemInfo collect_system_info();

// The keys that the registered providers declare secret.
async::Task<std::set<std::string>> registry_secret_keys();

// Fails only at level full: the session cannot be exported, or the scheduled-recipes
// folder exists but cannot be listed.
async::Task<Result<DiagnosticsReport>> generate_diagnostics(const SessionManager& manager,
                                                                     std::string session_id,
                                                                     DiagnosticsLevel level);
async::Task<Result<DiagnosticsReport>> generate_diagnostics(const SessionManager& manager,
                                                                     std::string session_id,
                                                                     DiagnosticsLevel level,
                                                                     DiagnosticsSources sources);

// The JSON form, members in the report's order.
[[nodiscard]] Json to_json(const DiagnosticsReport& report);

// The file helpers behind the report.
// The whole text when it has at most `limit` bytes; else its head and tail of at most
// limit/2 bytes each (whole characters only) around the omitted-bytes marker. Nothing for
// a missing or unreadable file or one that is not UTF-8.
[[nodiscard]] std::optional<std::string> read_file_head_tail(const std::filesystem::path& path, std::size_t limit);
// The last `lines` lines joined by line feeds (a carriage return before a line feed dropped).
[[nodiscard]] std::optional<std::string> read_file_tail_lines(const std::filesystem::path& path, std::size_t lines);
// The three newest files in logs/cli of the state folder and its immediate sub-folders.
[[nodiscard]] std::vector<std::filesystem::path> list_cli_log_files(const std::filesystem::path& state_dir);
// At most ten llm_request.*.jsonl files of logs/ in the state folder.
[[nodiscard]] std::vector<std::filesystem::path> list_llm_log_files(const std::filesystem::path& state_dir);
// Whether a text carries both pieces of the omitted-bytes marker.
[[nodiscard]] bool has_truncation_marker(std::string_view text);

}  // namespace diagnostics
}  // namespace tovan::session
