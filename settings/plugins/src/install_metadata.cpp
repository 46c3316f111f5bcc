/*
 * Reads and writes the record that tells where an installed plugin came from, and runs git to
 * clone a plugin repository. Reading goes from the file through parse_install_metadata to
 * decode_record; writing goes from write_install_metadata through write_install_record, which gets
 * its text from install_record_text. Both directions spell out the same five keys, so a key
 * renamed on one side must be renamed on the other.
 */
#include "tovan/plugins/install_metadata.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/json/json.hpp>
#include <tovan/os/child_process.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::plugins::install {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// The result carries two kinds of absence: null decodes successfully to an empty optional, while a
// value that is not a string, or is not an RFC 3339 time, is an error.
json::Result<std::optional<SystemTime>> decode_time(const json::Node& node) {
  if (node.is_null()) return std::optional<SystemTime>{};
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  auto parsed = parse_rfc3339(node.value().get_ref<const std::string&>());
  if (!parsed) return std::unexpected(node.error(parsed.error().message()));
  return std::optional<SystemTime>(*parsed);
}

json::Result<InstallMetadata> decode_record(const json::Node& node) {
  json::ObjectReader r(node, "struct InstallMetadata");
  InstallMetadata out;
  out.source = r.required<std::string>("source");
  out.source_type = r.required<std::string>("source_type");
  out.format = r.required<std::string>("format");
  // A record without auto_update or last_update_check still decodes, as off and never checked; the
  // three fields above must be present.
  out.auto_update = r.defaulted<bool>("auto_update", false);
  out.last_update_check = r.defaulted<std::optional<SystemTime>>("last_update_check", std::nullopt, &decode_time);
  return r.finish(std::move(out));
}

// Prefers what the process wrote to stderr and falls back to stdout only when stderr is blank
// after trimming. The result is empty when both are blank.
std::string text_of(const os::ProcessOutput& out) {
  std::string text(base::trim_whitespace(base::to_valid_utf8(out.stderr_text)));
  if (text.empty()) text = std::string(base::trim_whitespace(base::to_valid_utf8(out.stdout_text)));
  return text;
}

}  // namespace

Result<InstallMetadata> read_install_metadata(const fs::path& plugin_dir) {
  const fs::path file = plugin_dir / kInstallRecordFile;
  std::error_code ec;
  // Tested before reading so that a plugin without a record gets a message about updating instead
  // of a bare read failure.
  if (!fs::is_regular_file(file, ec)) {
    return std::unexpected(
        Error("Plugin at " + path_text(plugin_dir) + " does not contain install metadata and cannot be updated"));
  }
  TOVAN_TRY(auto text, formats::open_plugins::read_utf8_file(file));
  return parse_install_metadata(text);
}

Result<InstallMetadata> parse_install_metadata(std::string_view text) {
  auto record = json::from_text_with(text, &decode_record);
  if (!record) return std::unexpected(Error(record.error().text()));
  return std::move(*record);
}

std::string install_record_text(const InstallMetadata& record) {
  Json value = Json::object();
  value["source"] = record.source;
  value["source_type"] = record.source_type;
  value["format"] = record.format;
  value["auto_update"] = record.auto_update;
  // An absent time is written as null instead of being left out, and decode_time turns that null
  // back into an absent time.
  value["last_update_check"] =
      record.last_update_check ? Json(format_rfc3339(*record.last_update_check, FractionDigits::shortest, UtcOffset::z))
                               : Json(nullptr);
  return json::write(value, json::Layout::pretty);
}

Result<void> write_install_record(const fs::path& plugin_dir, const InstallMetadata& record) {
  const fs::path file = plugin_dir / kInstallRecordFile;
  const std::string shown = "`" + path_text(file) + "`";
  const std::string text = install_record_text(record);
  // The deleter closes the file on each return below. Mode "wb" empties an existing record before
  // the new text goes in.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) return std::unexpected(Error::with_causes("failed to create file " + shown, {os_error_text(errno)}));
  // fwrite may only fill the stdio buffer, so the flush is checked too; otherwise a full disk
  // would first show at the close, whose result is dropped.
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fflush(out.get()) != 0) {
    return std::unexpected(Error::with_causes("failed to write to file " + shown, {os_error_text(errno)}));
  }
  return {};
}

Result<void> write_install_metadata(const fs::path& plugin_dir, std::string_view source, std::string_view format,
                                    bool auto_update, std::optional<SystemTime> last_update_check) {
  // The source type is fixed to "git" here; a caller that needs another one has to use
  // write_install_record.
  return write_install_record(plugin_dir,
                              {std::string(source), "git", std::string(format), auto_update, last_update_check});
}

std::vector<std::string> git_command() {
  // The first setting makes git ignore bare repositories it merely comes across, and the second
  // keeps it from starting a file monitor named in a repository's configuration. Both are options
  // of git itself, so the subcommand must be appended after them.
  return {"git", "-c", "safe.bareRepository=explicit", "-c", "core.fsmonitor=false"};
}

Result<void> clone_repository(std::string_view url, const fs::path& destination) {
  // git would read a leading dash as an option. The "--" below also ends option parsing, but this
  // test gives the user a clear message before a process starts.
  if (url.starts_with('-')) {
    return std::unexpected(Error("Failed to clone plugin repository: source URL must not begin with '-'"));
  }
  os::SpawnOptions options;
  options.argv = git_command();
  for (const char* arg : {"clone", "--depth", "1", "--"}) options.argv.emplace_back(arg);
  options.argv.emplace_back(url);
  options.argv.push_back(destination.string());
  auto out = os::run_process(options);
  // Two failures are kept apart: git could not be run at all, or it ran and exited with an error,
  // in which case its own output is quoted.
  if (!out) return std::unexpected(Error("Failed to run git clone: " + out.error().reason()));
  if (!out->status.success()) return std::unexpected(Error("Failed to clone plugin repository: " + text_of(*out)));
  return {};
}

}  // namespace tovan::plugins::install
