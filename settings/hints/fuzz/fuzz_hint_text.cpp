// Reads arbitrary text as a hint file's references, as ignore-file patterns and as a
// shell command: nothing crashes, references lie inside the text, start at an "@" and
// never overlap.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/hints/file_references.hpp"
#include "tovan/hints/ignore_matcher.hpp"
#include "tovan/hints/tool_call_paths.hpp"

using namespace tovan::hints;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t last_end = 0;
  for (const auto& ref : find_file_references(text)) {
    if (ref.begin < last_end || ref.end > text.size() || ref.end <= ref.begin + 1 || text[ref.begin] != '@') {
      std::abort();
    }
    last_end = ref.end;
  }
  IgnoreMatcher matcher("/root");
  matcher.add_patterns(text);
  (void)matcher.is_ignored("/root/a/b.md", false);
  (void)matcher.is_ignored(std::string(text.substr(0, 200)), true);
  auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    (void)glob_match(text.substr(0, cut), text.substr(cut + 1));
  }
  (void)shell_words(text);
  return 0;
}
