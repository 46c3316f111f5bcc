// Arbitrary source text through the parser of each language: the first byte picks the
// language, the rest is the file's text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tovan/code_analysis/parser.hpp>
#include <tovan/code_analysis/views.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 10> kNames{"a.rs", "a.py",    "a.js",  "a.ts",    "a.tsx",
                                                      "a.go", "A.java", "a.kt", "a.swift", "a.rb"};
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto record = tovan::code_analysis::parse_source(kNames[data[0] % kNames.size()], text);
  if (record) (void)tovan::code_analysis::render_file_details(*record, ".");
  return 0;
}
