/*
 * Builds a diagnostics report on the application, its system and, at full level, one session, and
 * turns that report into JSON. The shorter generate_diagnostics gathers the default sources and
 * the names of secret config keys, then hands over to the longer one, which takes its folders, key
 * names and system facts from the sources passed in. At full level the session is exported first,
 * then config, logs, prompts, schedule and recipes are read; at summary level none of these are
 * touched. An unreadable file leaves a gap or an error entry, while a failed session export or a
 * failed walk through the recipe folder ends the report with an error.
 */
#include "tovan/session/diagnostics.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/extensions.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/config/secret_masking.hpp"
#include "tovan/json/json.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/session/prompt_template.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::session::diagnostics {

namespace fs = std::filesystem;

namespace {

// Both limits are in bytes, 256 KiB for the config file and 2 MiB for each model log. They bound
// the text that is kept and not the reading, since the whole file is loaded before it is cut.
constexpr std::size_t config_limit = 262'144;
constexpr std::size_t llm_log_limit = 2'097'152;
constexpr std::size_t cli_log_lines = 400;

// A Linux path may hold any bytes but JSON text must be UTF-8, so paths pass through here before
// they enter the report.
std::string display(const fs::path& p) { return to_valid_utf8(p.native()); }

// The file as bytes, or the reason it cannot be read.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so it is
  // told apart beforehand. If the check itself fails, ec is ignored and the open below gives the
  // reason.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno still holds the cause of the failed open; a call put in between could overwrite it.
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  std::ostringstream s;
  // With an empty file this sets the fail bit on s and not on in, so the result is an empty string
  // and not an error.
  s << in.rdbuf();
  if (in.bad()) {
    return std::unexpected(std::string("read failed"));
  }
  return s.str();
}

// One invalid byte rejects the whole file, so callers can cut the text and put it into JSON
// without checking it again. The error of read_bytes passes through unchanged.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (bytes && !is_valid_utf8(*bytes)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return bytes;
}

// Bytes inside a UTF-8 character have 10 as their top bits: 0x82 masks to 0x80 and matches, while
// the lead byte 0xE2 masks to 0xC0 and does not.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A file whose time cannot be read counts as written at the Unix epoch, so it stays in the list
// but sorts behind files with later times.
fs::file_time_type modified(const fs::directory_entry& e) {
  std::error_code ec;
  auto t = e.last_write_time(ec);
  return ec ? fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{}) : t;
}

// Newest first; equal times by file name.
void sort_newest_first(std::vector<std::pair<fs::file_time_type, fs::path>>& files) {
  // Files of the same name and time from different folders compare equal and keep the order in
  // which they were listed.
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.filename().native() < b.second.filename().native();
  });
}

// The number between prefix and suffix, such as 12 for "llm_request.12.jsonl". Only the length is
// tested here, so the caller must already have checked that the name starts and ends as expected.
std::optional<std::uint64_t> llm_log_number(std::string_view name) {
  constexpr std::string_view prefix = "llm_request.";
  constexpr std::string_view suffix = ".jsonl";
  // The shortest numbered name has 12 + 1 + 6 = 19 bytes. For "llm_request.jsonl", with 17, the
  // unsigned length computed below would wrap round.
  if (name.size() < prefix.size() + 1 + suffix.size()) return std::nullopt;
  auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // from_chars accepts no leading plus, so one is taken off: "+7" reads as 7, while "+" alone is
  // left empty and "++7" fails the digit test.
  if (middle.front() == '+') middle.remove_prefix(1);
  if (middle.empty() || !std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), n);
  if (ec != std::errc() || end != middle.data() + middle.size()) return std::nullopt;  // beyond 64 bits
  return n;
}

// A release "6.8.0-45-generic" gives "6.8.0", as the dash ends the scan. A shorter "5.15-rc1" is
// filled up with a zero to "5.15.0", and a release that does not start with a digit gives
// "unknown".
std::string os_version() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  // The leading "major.minor.patch" of the kernel release.
  std::string_view release(u.release);
  std::vector<std::string> parts;
  std::string current;
  for (char c : release) {
    if (c >= '0' && c <= '9') {
      current.push_back(c);
    } else if (c == '.' && !current.empty() && parts.size() < 2) {
      parts.push_back(std::move(current));
      // A moved-from string has no specified value, so it is emptied before the next number is
      // collected.
      current.clear();
    } else {
      break;
    }
  }
  // The last number has no dot after it that would have stored it in the loop.
  if (!current.empty()) parts.push_back(std::move(current));
  if (parts.empty()) return "unknown";
  while (parts.size() < 3) parts.emplace_back("0");
  return fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]);
}

Json log_files(const std::vector<DiagnosticsLogFile>& files) {
  Json out = Json::array();
  for (const auto& f : files) {
    out.push_back(Json{{"path", f.path}, {"content", f.content}, {"truncated", f.truncated}});
  }
  return out;
}

}  // namespace

// Both pieces must match the text that read_file_head_tail inserts; if either side is reworded
// alone, cut files are no longer reported as truncated.
bool has_truncation_marker(std::string_view text) {
  return text.find("... (") != std::string_view::npos && text.find(" bytes omitted) ...") != std::string_view::npos;
}

// Keeps about half the limit from each end. With a limit of 10 and 100 ASCII bytes, bytes 0 to 4
// and 95 to 99 remain and the marker says 90 bytes omitted. The marker comes on top of the limit.
std::optional<std::string> read_file_head_tail(const fs::path& path, std::size_t limit) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  if (text->size() <= limit) return std::move(*text);
  const std::size_t half = limit / 2;
  // The head end moves back and the tail start moves forward to a character boundary, so both
  // pieces stay valid UTF-8 and neither outgrows its half. If a three-byte character covers bytes
  // 4 to 6, a head of 5 becomes 4.
  std::size_t head = half;
  while (head > 0 && continuation((*text)[head])) --head;
  std::size_t tail_start = text->size() - half;
  while (tail_start < text->size() && continuation((*text)[tail_start])) ++tail_start;
  const std::size_t omitted = tail_start - head;
  return fmt::format("{}\n\n... ({} bytes omitted) ...\n\n{}", std::string_view(*text).substr(0, head), omitted,
                     std::string_view(*text).substr(tail_start));
}

// The last lines joined by single newlines, without a final one: with a count of 2, "a\nb\nc\n"
// gives "b\nc". The newline at the end of the file starts no empty line of its own.
std::optional<std::string> read_file_tail_lines(const fs::path& path, std::size_t count) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // The views point into text, which has to stay unchanged until the lines are joined.
  std::vector<std::string_view> lines;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Needed to end the loop: npos + 1 is 0, so the step below would remove nothing from an
    // unterminated last line.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Comparing first keeps the unsigned difference from wrapping when the file has fewer lines than
  // asked for.
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// The three newest files found directly in logs/cli or one folder below it; deeper folders are not
// searched. A missing folder sets ec and gives an empty list.
std::vector<fs::path> list_cli_log_files(const fs::path& state_dir) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  std::error_code ec;
  fs::directory_iterator it(state_dir / "logs" / "cli", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) {
      files.emplace_back(modified(*it), it->path());
    } else if (it->is_directory(type_ec)) {
      // Separate error codes keep a subfolder that cannot be read from ending the outer walk.
      std::error_code sub_ec;
      fs::directory_iterator sub(it->path(), sub_ec);
      for (; !sub_ec && sub != fs::directory_iterator(); sub.increment(sub_ec)) {
        std::error_code sub_type_ec;
        if (sub->is_regular_file(sub_type_ec)) files.emplace_back(modified(*sub), sub->path());
      }
    }
  }
  sort_newest_first(files);
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < files.size() && i < 3; ++i) out.push_back(files[i].second);
  return out;
}

// Picks at most ten model logs. Numbered ones are ranked by lowest number and the others by newest
// time; if there are others, at least one gets a place. Three numbered and nine others give the
// three, then the seven newest others.
std::vector<fs::path> list_llm_log_files(const fs::path& state_dir) {
  std::vector<std::pair<std::uint64_t, fs::path>> numbered;
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  std::error_code ec;
  fs::directory_iterator it(state_dir / "logs", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // "llm_request.jsonl" shares its dot between both ends and counts, unnumbered.
    if (!name.starts_with("llm_request.") || !name.ends_with(".jsonl") || name.size() < 17 ||
        !base::is_valid_utf8(name)) {
      continue;
    }
    // "llm_request.0.jsonl" is numbered, while "llm_request.old.jsonl" and a number beyond 64 bits
    // go with the others.
    if (auto n = llm_log_number(name)) {
      numbered.emplace_back(*n, it->path());
    } else {
      others.emplace_back(modified(*it), it->path());
    }
  }
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sort_newest_first(others);
  std::vector<fs::path> out;
  if (others.empty()) {
    for (std::size_t i = 0; i < numbered.size() && i < 10; ++i) out.push_back(numbered[i].second);
  } else if (numbered.size() > 9) {
    // With ten or more numbered files, the newest of the others takes the first place and the nine
    // lowest numbers follow.
    out.push_back(others.front().second);
    for (std::size_t i = 0; i < 9; ++i) out.push_back(numbered[i].second);
  } else {
    for (auto& [n, p] : numbered) out.push_back(p);
    for (auto& [t, p] : others) {
      if (out.size() == 10) break;
      out.push_back(p);
    }
  }
  return out;
}

SystemInfo collect_system_info() {
  SystemInfo info;
  info.app_version = TOVAN_VERSION;
  info.os = "linux";
  info.os_version = os_version();
  struct utsname u {};
  info.architecture = uname(&u) == 0 ? std::string(u.machine) : std::string("x86_64");
  const auto& config = config::Config::global();
  // The pair a new session would use, wherever it is recorded.
  info.provider = config::providers::active_provider_name(config);
  info.model = config::providers::active_model_name(config);
  for (const auto& [key, entry] : config::extensions::get_all_extensions(config)) {
    if (entry.enabled) info.enabled_extensions.push_back(entry.config.name());
  }
  return info;
}

// Leaves secret_keys unfilled, because collecting them needs a coroutine. Whoever passes these
// sources on for a full report has to add the keys first.
DiagnosticsSources default_sources() {
  DiagnosticsSources s;
  auto dir = [](config::paths::DirType kind) {
    auto p = config::paths::Paths::dir(kind);
    return p ? *p : fs::path();
  };
  s.config_file = dir(config::paths::DirType::Config) / "config.yaml";
  s.data_dir = dir(config::paths::DirType::Data);
  s.state_dir = dir(config::paths::DirType::State);
  s.prompts_dir = prompt_template::prompts_dir();
  s.system = collect_system_info();
  return s;
}

async::Task<std::set<std::string>> registry_secret_keys() {
  std::set<std::string> keys;
  auto listed = co_await provider_registry::init::providers();
  // A failed listing gives an empty set and not an error, so the report still goes ahead.
  if (!listed) co_return keys;
  for (const auto& [metadata, type] : *listed) {
    for (const auto& key : metadata.config_keys) {
      if (key.secret) keys.insert(key.name);
    }
  }
  co_return keys;
}

async::Task<Result<DiagnosticsReport>> generate_diagnostics(const SessionManager& manager,
                                                                     std::string session_id,
                                                                     DiagnosticsLevel level) {
  auto sources = default_sources();
  // Only the full level reads the config file, so only there are the key names worth collecting.
  // They must be in place before the call below, which does the masking.
  if (level == DiagnosticsLevel::full) sources.secret_keys = co_await registry_secret_keys();
  auto report = co_await generate_diagnostics(manager, std::move(session_id), level, std::move(sources));
  co_return report;
}

async::Task<Result<DiagnosticsReport>> generate_diagnostics(const SessionManager& manager,
                                                                     std::string session_id,
                                                                     DiagnosticsLevel level,
                                                                     DiagnosticsSources sources) {
  DiagnosticsReport report;
  report.level = level;
  report.system = sources.system;
  report.enabled_extensions = sources.system.enabled_extensions;
  if (level == DiagnosticsLevel::full) {
    TOVAN_CO_TRY(auto exported, co_await manager.export_session(std::move(session_id)));
    // The export is text; parsing it lets the session sit in the report as nested JSON and not as
    // one quoted string.
    auto session = json::parse(exported);
    if (!session) co_return std::unexpected(Error{ErrorKind::json, session.error().text(), 0});
    report.session = std::move(*session);

    DiagnosticsConfig config;
    config.config_path = display(sources.config_file);
    std::error_code ec;
    // With ec given, a failed check counts as a missing file and does not throw. The config
    // section is added in either case, so the report still shows which path was looked at.
    if (fs::exists(sources.config_file, ec)) {
      config.config_yaml = read_file_head_tail(sources.config_file, config_limit);
      // Asked before the masking, on the text just as read_file_head_tail returned it.
      config.truncated = config.config_yaml && has_truncation_marker(*config.config_yaml);
      // Keys written into the file by hand must not travel with a report in the clear.
      if (config.config_yaml) config.config_yaml = config::mask_secret_values(*config.config_yaml, sources.secret_keys);
    }
    report.config = std::move(config);

    for (const auto& path : list_cli_log_files(sources.state_dir)) {
      if (auto content = read_file_tail_lines(path, cli_log_lines)) {
        // The flag is fixed, as read_file_tail_lines does not tell whether it dropped any lines.
        report.cli_logs.push_back({display(path), std::move(*content), true});
      }
    }
    for (const auto& path : list_llm_log_files(sources.state_dir)) {
      if (auto content = read_file_head_tail(path, llm_log_limit)) {
        // Has to be worked out before the next line moves content away.
        const bool cut = has_truncation_marker(*content);
        report.llm_logs.push_back({display(path), std::move(*content), cut});
      }
    }
    for (auto& t : prompt_template::list_templates(sources.prompts_dir)) {
      // A template changed by the user is reported with the user's text, otherwise with the
      // built-in one.
      report.prompts.push_back({t.name, t.user_text ? std::move(*t.user_text) : std::move(t.builtin_text)});
    }

    const auto schedule_path = sources.data_dir / "schedule.json";
    if (fs::exists(schedule_path, ec)) {
      if (auto text = read_text(schedule_path)) {
        if (auto value = json::parse(*text)) {
          report.schedule = std::move(*value);
        } else {
          // Text that does not parse is noted as an error, and the schedule stays null in the
          // JSON.
          report.errors.push_back({display(schedule_path), value.error().text()});
        }
      }
    }

    const auto recipes = sources.data_dir / "scheduled_recipes";
    if (fs::is_directory(recipes, ec)) {
      // Directory order is unspecified and nothing sorts the recipes afterwards.
      fs::directory_iterator it(recipes, ec);
      if (ec) co_return std::unexpected(Error{ErrorKind::io, ec.message(), 0});
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) co_return std::unexpected(Error{ErrorKind::io, ec.message(), 0});
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        if (auto text = read_text(it->path())) {
          report.scheduled_recipes.push_back({display(it->path()), std::move(*text)});
        } else {
          // One unreadable recipe costs only its own entry; the walk goes on.
          report.errors.push_back({display(it->path()), text.error()});
        }
      }
      // A failing increment turns the iterator into the end iterator, so the loop stops as if it
      // were done and only ec tells the difference.
      if (ec) co_return std::unexpected(Error{ErrorKind::io, ec.message(), 0});
    }
  }
  report.generated_at = format_rfc3339(std::chrono::system_clock::now(), FractionDigits::shortest, UtcOffset::numeric);
  co_return report;
}

// Pairs each value with its JSON key and a readable label. A missing provider or model becomes a
// JSON null, so the list has the same entries in the same order for every report.
std::vector<SystemFact> system_facts(const SystemInfo& info) {
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  return {{"app_version", "App Version", info.app_version},
          {"os", "OS", info.os},
          {"os_version", "OS Version", info.os_version},
          {"architecture", "Architecture", info.architecture},
          {"provider", "Provider", optional(info.provider)},
          {"model", "Model", optional(info.model)},
          {"enabled_extensions", "Enabled Extensions", info.enabled_extensions}};
}

// Writes the same top-level keys at both levels: what was not collected appears as null or as an
// empty array, so a reader need not test whether a key exists.
Json to_json(const DiagnosticsReport& r) {
  Json system = Json::object();
  for (auto& fact : system_facts(r.system)) system[std::string(fact.key)] = std::move(fact.value);

  Json o = Json::object();
  o["schemaVersion"] = r.schema_version;
  o["generatedAt"] = r.generated_at;
  o["level"] = r.level == DiagnosticsLevel::full ? "full" : "summary";
  o["system"] = std::move(system);
  if (r.config) {
    Json config = Json::object();
    config["configPath"] = r.config->config_path;
    config["configYaml"] = r.config->config_yaml ? Json(*r.config->config_yaml) : Json(nullptr);
    config["truncated"] = r.config->truncated;
    o["config"] = std::move(config);
  } else {
    o["config"] = nullptr;
  }
  o["extensions"] = Json{{"enabled", r.enabled_extensions}};
  o["session"] = r.session ? *r.session : Json(nullptr);
  Json logs = Json::object();
  logs["cli"] = log_files(r.cli_logs);
  logs["llm"] = log_files(r.llm_logs);
  o["logs"] = std::move(logs);
  Json prompts = Json::array();
  for (const auto& p : r.prompts) prompts.push_back(Json{{"name", p.name}, {"content", p.content}});
  o["prompts"] = std::move(prompts);
  o["schedule"] = r.schedule ? *r.schedule : Json(nullptr);
  Json recipes = Json::array();
  for (const auto& f : r.scheduled_recipes) recipes.push_back(Json{{"path", f.path}, {"content", f.content}});
  o["scheduledRecipes"] = std::move(recipes);
  Json errors = Json::array();
  for (const auto& e : r.errors) errors.push_back(Json{{"path", e.path}, {"message", e.message}});
  o["errors"] = std::move(errors);
  return o;
}

}  // namespace tovan::session::diagnostics
