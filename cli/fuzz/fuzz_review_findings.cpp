// A review child's standard output is outside input: the findings reader must take any
// bytes, and each finding it yields must print.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../src/commands/review/review_parts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovan::cli::commands::review;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = parse_check_output(bytes);
  if (read) {
    for (auto& raw : *read) {
      auto finding = normalize_finding(std::move(raw), "fuzz", "medium", "");
      (void)severity_rank(finding.severity);
    }
  }
  (void)split_diff_by_file(bytes);
  (void)unquote_git_path(bytes);
  return 0;
}
