/*
 * Builds the virtual /sdk tree that describes the registered tools: one .d.ts file per function
 * and a README that lists their paths under namespace headings. The tree is rebuilt in full after
 * each registration.
 */
#include <tovan/code_mode/runtime_instance.hpp>

#include <tovan/code_mode/formatter.hpp>

#include <fmt/format.h>

#include <tovan/unicode/case_mapping.hpp>

namespace tovan::code_mode {
namespace {

constexpr std::string_view kReadmeHeader =
    "# TypeScript SDK\n"
    "Usage: `Namespace.fn({ params })` \xe2\x80\x94 each .d.ts has the InputType, OutputType, and fn signature.\n"
    "`cat <path>.d.ts` before calling \xe2\x80\x94 param names cannot be inferred.\n\n";

std::string summary_of(const std::optional<std::string>& description) {
  if (!description) {
    return {};
  }
  // Without a newline find returns npos, and substr then takes the whole text.
  std::string line = description->substr(0, description->find('\n'));
  // The carriage return goes only if a newline followed it: "Run it\r\nmore" gives "run it".
  if (!line.empty() && line.back() == '\r' && line.size() < description->size()) {
    line.pop_back();
  }
  return unicode::to_lower(line);
}

}  // namespace

void RuntimeInstance::rebuild_sdk_files() {
  std::map<std::string, std::string> files;
  std::string overview(kReadmeHeader);
  for (const auto& ns : namespaces_) {
    if (ns.functions.empty()) {
      continue;
    }
    overview += "## " + ns.ts_name + "\n";
    std::string lines;
    for (const auto& fn : ns.functions) {
      const std::string summary = summary_of(fn.descriptor.description);
      files[fmt::format("/sdk/{}/{}.d.ts", ns.ts_name, fn.ts_name)] = format_typescript(fn.details());
      std::string line = summary.empty() ? fmt::format("{}/{}.d.ts", ns.ts_name, fn.ts_name)
                                         : fmt::format("{}/{}.d.ts  # {}", ns.ts_name, fn.ts_name, summary);
      lines += (lines.empty() ? "" : "\n") + line;
    }
    overview += lines + "\n\n";
  }
  files["/sdk/README.md"] = std::move(overview);
  // Replaced only once complete, so an exception during the build leaves the previous files in
  // place.
  sdk_files_ = std::move(files);
}

}  // namespace tovan::code_mode
