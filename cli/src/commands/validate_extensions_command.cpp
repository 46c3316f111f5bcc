// Each entry of a bundled-extensions.json file is checked on its own: its metadata, the
// two mistakes people make most (a "url" on streamable_http, a stdio entry without
// "cmd"), then the whole entry as an extension configuration.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/cli/commands/validate_extensions.hpp"
#include "tovan/extension/extension_config.hpp"
#include "tovan/json/json.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::cli::commands {

namespace {

struct BundledExtensionEntry {
  std::string id;
  std::string name;
  std::string type;
  bool enabled = false;
  static json::Result<BundledExtensionEntry> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct BundledExtensionEntry");
    BundledExtensionEntry out;
    out.id = r.required<std::string>("id");
    out.name = r.required<std::string>("name");
    out.type = r.required<std::string>("type");
    out.enabled = r.defaulted<bool>("enabled", false);
    return r.finish(std::move(out));
  }
};

std::string text_member(const Json& entry, const char* key) {
  if (entry.is_object()) {
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return "unknown";
}

std::optional<std::string> problem_of(std::size_t index, const Json& entry) {
  auto meta = json::from_value<BundledExtensionEntry>(entry);
  if (!meta) {
    return fmt::format("[{}] {} (id={}): missing required metadata fields: {}", index, text_member(entry, "name"),
                       text_member(entry, "id"), meta.error().text());
  }
  const auto has = [&](const char* key) { return entry.is_object() && entry.contains(key); };
  if (meta->type == "streamable_http" && has("url") && !has("uri")) {
    return fmt::format("[{}] {} (id={}): has \"url\" field but streamable_http expects \"uri\" \u2014 did you mean "
                       "\"uri\"?",
                       index, meta->name, meta->id);
  }
  if (meta->type == "stdio" && !has("cmd")) {
    return fmt::format("[{}] {} (id={}): stdio extension is missing required \"cmd\" field", index, meta->name,
                       meta->id);
  }
  if (auto config = extension::decode_extension_config(entry); !config) {
    return fmt::format("[{}] {} (id={}): {}", index, meta->name, meta->id, config.error().text());
  }
  return std::nullopt;
}

// The whole file as UTF-8 text; a failure is the system's own text, without the path.
Result<std::string> read_text(const std::filesystem::path& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!base::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<std::string> validate_bundled_extensions(const std::filesystem::path& path) {
  TOVAN_TRY(auto text, read_text(path));
  auto entries = json::from_text<std::vector<Json>>(text);
  if (!entries) return fail(entries.error().text());
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (auto problem = problem_of(i, (*entries)[i])) problems.push_back(std::move(*problem));
  }
  if (problems.empty()) return fmt::format("\u2713 All {} extensions validated successfully.", entries->size());
  std::string report = fmt::format("\u2717 Found {} error(s) in {} extensions:\n", problems.size(), entries->size());
  for (const auto& p : problems) report += "\n  " + p;
  return fail(std::move(report));
}

}  // namespace tovan::cli::commands
