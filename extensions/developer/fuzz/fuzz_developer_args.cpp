// Arbitrary bytes as the model's tool arguments for every developer tool, and as the
// content and texts of an edit: nothing crashes, a parse failure always reads as one of
// the argument texts, and an applied edit holds its replacement.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <tovan/json/document.hpp>

#include "tovan/developer/edit.hpp"
#include "tovan/developer/shell.hpp"
#include "tovan/developer/tool_args.hpp"
#include "tovan/developer/tree.hpp"

using namespace tovan;
using namespace tovan::developer;

namespace {

template <class P>
void check(const std::optional<Json>& args, json::Result<P> (*read)(const json::Node&)) {
  auto parsed = parse_args(args, read);
  if (!parsed && parsed.error() != "Missing arguments" && !parsed.error().starts_with("Failed to parse arguments: ")) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = json::Document::parse(text)) {
    std::optional<Json> args = doc->value();
    check(args, &ShellParams::from_json);
    check(args, &FileWriteParams::from_json);
    check(args, &FileEditParams::from_json);
    check(args, &TreeParams::from_json);
  }
  // content \0 before \0 after
  auto first = text.find('\0');
  auto second = first == std::string_view::npos ? first : text.find('\0', first + 1);
  if (second == std::string_view::npos) return 0;
  std::string_view content = text.substr(0, first);
  std::string_view before = text.substr(first + 1, second - first - 1);
  std::string_view after = text.substr(second + 1);
  auto edited = apply_edit(content, before, after);
  if (auto* applied = std::get_if<EditApplied>(&edited)) {
    if (applied->content.size() != content.size() - before.size() + after.size()) std::abort();
    if (applied->content.find(after) == std::string::npos) std::abort();
  }
  (void)context_lines(content, before.size(), after.size() % 4);
  return 0;
}
