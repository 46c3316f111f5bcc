/*
 * Merges several YAML files into one view of the settings, lets environment variables override it,
 * and keeps secrets in a separate store. A read tries the environment first, then a cached view
 * that is rebuilt when a file's stamp or the platform extension list differs. A rebuild parses the
 * files in path order, merges each over the earlier ones and completes the platform extensions.
 * Writes are passed as change functions to a shared update routine. The view, the parsed texts and
 * the secrets cache each have their own mutex.
 */
#include "tovan/config/config.hpp"

#include <cstdio>
#include <cstdlib>

#include "file_io.hpp"
#include "file_stamp.hpp"
#include "text_utils.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/extension_entry.hpp"
#include "tovan/config/load_problems.hpp"
#include "tovan/config/log_target.hpp"
#include "tovan/config/path_list.hpp"
#include "tovan/config/paths.hpp"

namespace tovan::config {

namespace fs = std::filesystem;

namespace {

// Holds the store given to install_global until global() takes it over. Access it with
// global_mutex held.
std::unique_ptr<Config>& installed_global() {
  static std::unique_ptr<Config> installed;
  return installed;
}

std::mutex& global_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by global_mutex. Once true, install_global refuses, since callers may already hold a
// reference to the global store.
bool global_built = false;

// Merges the fields of one provider or extension entry: a field present on both sides
// takes the later value in its place, new fields are appended.
void merge_entries(YamlValue& into, const YamlValue& from) {
  YamlMapping* target = into.untagged().as_mapping();
  const YamlMapping* source = from.untagged().as_mapping();
  // Without a mapping on both sides there is nothing to merge by name, so the later value replaces
  // the earlier one whole.
  if (!target || !source) {
    into = from;
    return;
  }
  for (const auto& [name, value] : *source) {
    YamlValue* existing = target->find_key(name);
    if (!existing) {
      target->append(name, value);
      continue;
    }
    // An entry {enabled: true, timeout: 5} followed by {enabled: false} in a later file becomes
    // {enabled: false, timeout: 5}. Merging stops at this level: a field that is itself a mapping
    // is replaced whole.
    YamlMapping* existing_fields = existing->untagged().as_mapping();
    const YamlMapping* new_fields = value.untagged().as_mapping();
    if (existing_fields && new_fields) {
      for (const auto& [field, field_value] : *new_fields) existing_fields->set_key(field, field_value);
    } else {
      *existing = value;
    }
  }
}

// Later files win whole values, except that "extensions" and "providers" merge entry by
// entry and field by field.
void merge_file(YamlMapping& view, const YamlMapping& file) {
  for (const auto& [key, value] : file) {
    const auto* name = key.untagged().as_string();
    if (name && (*name == "extensions" || *name == "providers")) {
      YamlValue* current = view.find(*name);
      // Starting from an empty mapping sends the first file through the same merge as later ones.
      // The pointer is taken after the append, which may move the entries.
      if (!current) {
        view.append(key, YamlValue(YamlMapping{}));
        current = &std::prev(view.end())->second;
      }
      merge_entries(*current, value);
      continue;
    }
    view.set_key(key, value);
  }
}

}  // namespace

// The environment is kept by address, so it must outlive this object. At least one path is
// required; an empty list ends the process.
Config::Config(ConfigSetup setup)
    : paths_(std::move(setup.config_paths)),
      secrets_path_(std::move(setup.secrets_path)),
      env_(setup.environment ? setup.environment : &os::process_environment()),
      secrets_(std::move(setup.secret_store)),
      platform_extensions_(std::move(setup.platform_extensions)),
      log_(setup.log ? std::move(setup.log) : default_log_sink()),
      settle_time_(setup.settle_time) {
  if (paths_.empty()) {
    std::fputs("config_paths must not be empty\n", stderr);
    std::abort();
  }
  // Uses the member secrets_path_, because the path in `setup` has already been moved from.
  if (!secrets_) secrets_ = std::make_unique<FileSecretStore>(secrets_path_);
  // One slot per file: parse_file_text finds a file's last parse by its position in paths_.
  parsed_.resize(paths_.size());
}

// The static initialiser runs once, even when several threads arrive together. The store is
// released from its owner and not deleted, so the reference stays valid until the process ends.
Config& Config::global() {
  static Config* instance = [] {
    std::lock_guard lock(global_mutex());
    global_built = true;
    // An installed store wins over one built from the environment.
    if (installed_global()) return installed_global().release();
    auto built = from_environment(os::process_environment());
    if (!built) {
      // The store cannot exist without a configuration folder; nothing can go on.
      std::fputs((built.error().message() + "\n").c_str(), stderr);
      std::abort();
    }
    return built->release();
  }();
  return *instance;
}

// Must run before the first global() call; after it, this returns false and the given store is
// destroyed. A second install before that call replaces the first.
bool Config::install_global(std::unique_ptr<Config> config) {
  std::lock_guard lock(global_mutex());
  if (global_built) return false;
  installed_global() = std::move(config);
  return true;
}

// Orders the paths from weakest to strongest: the machine-wide file, the additional files as
// listed, then the user's config.yaml, whose values win over the others. `env` is kept by address
// and must outlive the result.
Result<std::unique_ptr<Config>> Config::from_environment(const os::Environment& env,
                                                         fs::path machine_wide_file) {
  TOVAN_TRY(auto folder, paths::Paths::dir(paths::DirType::Config, env));
  ConfigSetup setup;
  setup.config_paths.push_back(std::move(machine_wide_file));
  if (auto extra = env.get("TOVAN_ADDITIONAL_CONFIG_FILES")) {
    for (auto& p : split_path_list(*extra)) setup.config_paths.push_back(std::move(p));
  }
  setup.config_paths.push_back(folder / "config.yaml");
  setup.secrets_path = folder / "secrets.yaml";
  setup.environment = &env;
  return std::make_unique<Config>(std::move(setup));
}

// Uses one settings file, with no machine-wide or additional files, though variables in `env`
// still override it.
std::unique_ptr<Config> Config::for_folder(const fs::path& folder, const os::Environment& env) {
  ConfigSetup setup;
  setup.config_paths = {folder / "config.yaml"};
  setup.secrets_path = folder / "secrets.yaml";
  setup.environment = &env;
  return std::make_unique<Config>(std::move(setup));
}

std::vector<PlatformExtensionInfo> Config::platform_extension_defs() const {
  return platform_extensions_ ? platform_extensions_() : platform_extensions();
}

void Config::log(LogLevel level, std::string target, std::string message,
                 std::vector<std::pair<std::string, std::string>> fields) const {
  log_(LogRecord{level, std::move(target), std::move(message), std::move(fields)});
}

// Not changed once build_view returns it. Readers share it by pointer, so one can go on using its
// view while another thread puts a newer one in place.
struct Config::MergedView {
  std::vector<detail::FileStamp> stamps;
  // The process-wide list is known by its generation; a source of the caller's own
  // is compared whole.
  std::optional<std::uint64_t> defs_generation;
  std::vector<PlatformExtensionInfo> defs;
  // Whether a later change of some file could leave its stamp as it is.
  bool unsettled = false;
  // What building it logged, said again on every read it serves.
  std::vector<std::pair<LogLevel, std::string>> log_lines;
  std::vector<std::string> problems;
  YamlMapping values;
};

std::shared_ptr<const Config::MergedView> Config::build_view() const {
  auto view = std::make_shared<MergedView>();
  const std::int64_t taken = detail::stamp_clock_ns();
  view->stamps.reserve(paths_.size());
  // Stamps are taken before any file is read. A file written between the two steps then differs
  // from its stamp at the next look, which causes a rebuild; stamping afterwards would hide that
  // write.
  for (const auto& path : paths_) {
    view->stamps.push_back(detail::stamp_of(path));
    view->unsettled = view->unsettled || detail::may_change_unseen(view->stamps.back(), taken, settle_time_.count());
  }
  // A file that cannot be read or parsed does not fail the load: the reason is noted and the other
  // files still count.
  auto skip = [&](const fs::path& path, const std::string& reason) {
    const std::string text = "Failed to load config " + path.string() + ": " + reason + ". Skipping.";
    view->log_lines.emplace_back(LogLevel::Warn, text);
    view->problems.push_back(text);
  };
  for (std::size_t index = 0; index < paths_.size(); ++index) {
    const auto& path = paths_[index];
    // A missing file is passed over without a message, but its stamp stays in the list to be
    // compared on later reads.
    if (!view->stamps[index].exists) continue;
    auto text = detail::read_text_file(path);
    if (!text) {
      skip(path, text.error().message());
      continue;
    }
    auto file = parse_file_text(index, std::move(*text));
    if (!file) {
      skip(path, ConfigError::deserialize(file.error()).message());
      continue;
    }
    view->log_lines.emplace_back(LogLevel::Debug, "Loading config from: " + path.string());
    merge_file(view->values, *file);
  }
  // The generation is taken first: a list set meanwhile makes the next look build again.
  if (!platform_extensions_) view->defs_generation = platform_extensions_generation();
  view->defs = platform_extension_defs();
  // Changes this view in memory only; nothing is written to the files here.
  sync_platform_extensions(view->values);
  return view;
}

bool Config::same_platform_extensions(const MergedView& view) const {
  if (view.defs_generation) return *view.defs_generation == platform_extensions_generation();
  return view.defs == platform_extension_defs();
}

void Config::replay_view_log(const MergedView& view) const {
  for (const auto& [level, text] : view.log_lines) log(level, std::string(kLogTarget), text);
  for (const auto& text : view.problems) report_load_problem(text);
}

// Merging and completing the view costs far more than looking at the files' stamps, and
// settings are read many times a run.
std::shared_ptr<const Config::MergedView> Config::current_view() const {
  std::shared_ptr<const MergedView> last;
  {
    // The lock covers only the pointer copy. Checking stamps and building run outside it, so two
    // threads may both build; each returns its own view and the last one stored stays.
    std::lock_guard lock(view_mutex_);
    last = view_;
  }
  // An unsettled view is not reused, because its files could change without their stamps showing
  // it.
  bool reusable = last && !last->unsettled && same_platform_extensions(*last);
  for (std::size_t index = 0; reusable && index < paths_.size(); ++index) {
    reusable = detail::stamp_of(paths_[index]) == last->stamps[index];
  }
  if (!reusable) {
    last = build_view();
    std::lock_guard lock(view_mutex_);
    view_ = last;
  }
  replay_view_log(*last);
  return last;
}

// Makes the next read build the view again. Readers that already hold the old one keep it.
void Config::invalidate_view() const {
  std::lock_guard lock(view_mutex_);
  view_.reset();
}

// Returns a copy that the caller may change. Files that fail to load are skipped by build_view and
// do not show up as an error here.
ConfigResult<YamlMapping> Config::load_values() const { return current_view()->values; }

// Settings are read many times a run; parsing is the costly part, and its result
// depends on nothing but the text.
std::expected<YamlMapping, std::string> Config::parse_file_text(std::size_t index, std::string text) const {
  {
    std::lock_guard lock(parsed_mutex_);
    // Compares the whole text, so a file that was touched but not changed needs no new parse.
    if (const auto& last = parsed_[index]; last && last->text == text) return last->values;
  }
  auto parsed = parse_yaml_mapping(text);
  // Only a successful parse is stored. A broken text leaves the earlier one in its slot, ready if
  // the file returns to that text.
  if (parsed) {
    std::lock_guard lock(parsed_mutex_);
    parsed_[index] = ParsedFile{std::move(text), *parsed};
  }
  return parsed;
}

// Makes sure `extensions` has an up-to-date entry for each platform extension, and returns whether
// it changed anything. It works on a copy that is put back only after a change.
bool Config::sync_platform_extensions(YamlMapping& values) const {
  const YamlValue* current_extensions = values.find("extensions");
  YamlMapping working;
  if (current_extensions && current_extensions->as_mapping()) working = *current_extensions->as_mapping();

  bool changed = false;
  for (const auto& def : platform_extension_defs()) {
    const YamlValue* current = working.find(def.key);
    std::optional<ExtensionEntry> decoded;
    if (current) {
      // An entry that does not decode is handled as one of neither kind and is rewritten below.
      if (auto d = decode_value<ExtensionEntry>(*current)) decoded = std::move(*d);
    }
    const auto* builtin = decoded ? decoded->config.as<BuiltinExtension>() : nullptr;
    const auto* platform = decoded ? decoded->config.as<PlatformExtension>() : nullptr;
    if (builtin || platform) {
      const auto& display = builtin ? builtin->display_name : platform->display_name;
      // An entry whose description and display name match the definition is left as it is, with
      // its other fields.
      if (decoded->config.description() == def.description && display &&
          *display == def.display_name) {
        continue;
      }
    }

    // The user's on/off choice is read from the raw entry, so it survives even when the entry did
    // not decode. An `enabled` that is missing or not a boolean gives the definition's default.
    bool enabled = def.default_enabled;
    if (current) {
      if (const auto* m = current->untagged().as_mapping()) {
        if (const auto* e = m->find("enabled"); e && e->untagged().as_bool()) {
          enabled = *e->untagged().as_bool();
        }
      }
    }
    ExtensionEntry replacement{enabled, {}};
    // A builtin entry stays builtin, and both kinds keep their list of available tools. Name,
    // description and display name come from the definition.
    if (builtin) {
      replacement.config = BuiltinExtension{def.name, def.description, def.display_name,
                                            std::nullopt, true, builtin->available_tools};
    } else {
      replacement.config = PlatformExtension{def.name, def.description, def.display_name, true,
                                             platform ? platform->available_tools : std::vector<std::string>{}};
    }
    working.set(def.key, encode_value(replacement));
    changed = true;
  }
  if (changed) values.set("extensions", YamlValue(std::move(working)));
  return changed;
}

// The variable's name is the key in upper case, so "tovan_mode" is looked up as TOVAN_MODE. A
// value that is not valid UTF-8 counts as not set.
std::optional<std::string> Config::env_override(std::string_view key) const {
  auto value = env_->get(detail::unicode_upper(key));
  if (!value || !detail::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<Json> Config::env_json(std::string_view key) const {
  auto text = env_override(key);
  if (!text) return std::nullopt;
  return base::parse_env_value(*text);
}

ConfigResult<Config::Found> Config::lookup_param(std::string_view key) const {
  // A variable that is set answers before the files are looked at. The source goes along with the
  // value because some record forms exist only in JSON.
  if (auto env = env_json(key)) return Found{from_json(*env), ValueSource::Json};
  const auto view = current_view();
  const YamlValue* v = view->values.find(key);
  if (!v) return fail(ConfigError::not_found(std::string(key)));
  return Found{*v, ValueSource::Yaml};
}

ConfigResult<> Config::set_yaml_param(std::string_view key, YamlValue value) const {
  return update_values([&](YamlMapping& values) -> ConfigResult<> {
    // The value is moved into the mapping, so this change function is good for one run.
    values.set(key, std::move(value));
    return {};
  });
}

ConfigResult<> Config::set_params(
    const std::vector<std::pair<std::string, Json>>& pairs) const {
  // With nothing to set, no update is started. Otherwise all pairs go into one update, and a key
  // listed twice ends with its last value.
  if (pairs.empty()) return {};
  return update_values([&](YamlMapping& values) -> ConfigResult<> {
    for (const auto& [key, json] : pairs) values.set(key, from_json(json));
    return {};
  });
}

ConfigResult<> Config::delete_param(std::string_view key) const {
  return update_values([&](YamlMapping& values) -> ConfigResult<> {
    // Removing an absent key is a success too. A variable for the same key still answers reads
    // afterwards.
    values.remove(key);
    return {};
  });
}

// ---- secrets ----

ConfigResult<SecretMap> Config::load_secrets() const {
  // The lock is held during the load, so threads that miss together fetch from storage once. A
  // failed load is not remembered, and the next call tries again.
  std::lock_guard lock(secrets_cache_mutex_);
  if (secrets_cache_) return *secrets_cache_;
  log(LogLevel::Debug, std::string(kLogTarget), "secrets cache miss, fetching from storage");
  auto values = secrets_->load();
  if (!values) return fail(values.error());
  secrets_cache_ = *values;
  return values;
}

void Config::invalidate_secrets_cache() const {
  std::lock_guard lock(secrets_cache_mutex_);
  secrets_cache_.reset();
}

ConfigResult<> Config::update_secrets(const std::function<ConfigResult<>(SecretMap&)>& change) const {
  // Held for the whole update, so secret writes through this object run one after another. The
  // cache mutex is taken inside it; keep that order.
  std::lock_guard guard(write_guard_);
  auto result = secrets_->update(change);
  // The cache is dropped only after a successful update, so the next load_secrets fetches the new
  // contents.
  if (result) invalidate_secrets_cache();
  return result;
}

ConfigResult<> Config::set_json_secret(std::string_view key, Json value) const {
  return update_secrets([&](SecretMap& secrets) -> ConfigResult<> {
    secrets.insert_or_assign(std::string(key), std::move(value));
    return {};
  });
}

ConfigResult<> Config::delete_secret(std::string_view key) const {
  return update_secrets([&](SecretMap& secrets) -> ConfigResult<> {
    // Deleting a secret that does not exist changes nothing and is no error.
    secrets.erase(std::string(key));
    return {};
  });
}

ConfigResult<> Config::delete_secrets(const std::vector<std::string>& keys) const {
  // An empty list leaves the store untouched; otherwise all keys are removed in a single update.
  if (keys.empty()) return {};
  return update_secrets([&](SecretMap& secrets) -> ConfigResult<> {
    for (const auto& k : keys) secrets.erase(k);
    return {};
  });
}

}  // namespace tovan::config
