/*
 * Reads a file whole as bytes and returns them only if they form valid UTF-8; a failed open, read
 * or encoding check comes back as a message.
 */
#include "utf8_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tovan/base/text.hpp"

namespace tovan::recipe::detail {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(std::error_code(errno, std::generic_category()).message());
  std::string out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // Asked before fclose, after which the stream must not be used.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return fail("read failed");
  if (!base::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

}  // namespace tovan::recipe::detail
