/*
 * Renders one analysed file as text: a size header, then classes, functions and imports, where an
 * empty section is left out. Call counts are gathered by bare name first, so that each function
 * item can be marked with how often the file calls that name.
 */
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "tovan/code_analysis/views.hpp"

namespace tovan::code_analysis {
namespace {

// Up to ten items share the label's line; from eleven on, each gets an indented line of its own.
void write_labelled_list(std::string& out, std::string_view label, const std::vector<std::string>& items) {
  if (items.size() < 11) {
    out += label;
    for (const auto& item : items) out += " " + item;
    out += "\n";
    return;
  }
  out += std::string(label) + "\n";
  for (const auto& item : items) out += "  " + item + "\n";
}

}  // namespace

std::string render_file_details(const FileAnalysis& file, const std::filesystem::path& base) {
  std::string out =
      fmt::format("{} [{}L, {}F", display_path(file.path, base).string(), file.line_count, file.functions.size());
  if (!file.classes.empty()) out += fmt::format(", {}C", file.classes.size());
  out += "]\n\n";

  if (!file.classes.empty()) {
    std::vector<std::string> items;
    for (const auto& c : file.classes) items.push_back(fmt::format("{}:{}{}", c.name, c.line, c.detail.value_or("")));
    write_labelled_list(out, "C:", items);
  }
  if (!file.functions.empty()) {
    // Keyed by the part after the last `::`, so `new` and `Foo::new` add up under `new`. Functions
    // of the same name in different types therefore show the same count.
    std::unordered_map<std::string, std::size_t> calls;
    for (const auto& call : file.calls) {
      const auto at = call.callee.rfind("::");
      ++calls[at == std::string::npos ? call.callee : call.callee.substr(at + 2)];
    }
    std::vector<std::string> items;
    for (const auto& f : file.functions) {
      std::string item = f.parent ? *f.parent + "." : std::string();
      item += f.name + f.signature.value_or("") + fmt::format(":{}", f.line);
      // Names called fewer than four times get no mark, which keeps the list short.
      if (auto it = calls.find(f.name); it != calls.end() && it->second >= 4) item += fmt::format("\u2022{}", it->second);
      items.push_back(std::move(item));
    }
    write_labelled_list(out, "F:", items);
  }
  if (!file.imports.empty()) {
    out += "I: ";
    for (std::size_t i = 0; i < file.imports.size(); ++i) {
      if (i > 0) out += "; ";
      const auto& imp = file.imports[i];
      out += imp.count < 2 ? imp.module : fmt::format("{}({})", imp.module, imp.count);
    }
    out += "\n";
  }
  return out;
}

}  // namespace tovan::code_analysis
