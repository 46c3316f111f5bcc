// A redirect's Location against the request's URL: the first line is the base, the rest
// the reference. What comes back is a URL, and a reference with a path leaves no dot
// segment in it.
#include <tovan/http/reference_resolution.hpp>

#include <boost/url.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    if (end == path.size()) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view base = input.substr(0, newline);
  const std::string_view reference = input.substr(newline + 1);
  auto resolved = tovan::http::resolve_reference(base, reference);
  if (!resolved) return 0;
  auto url = boost::urls::parse_uri(*resolved);
  if (!url) __builtin_trap();
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) __builtin_trap();  // resolved, so it was a reference
  if (ref->has_scheme() && url->scheme() != ref->scheme()) __builtin_trap();
  std::string_view path = url->encoded_path();
  // A path that would begin with "//" and has no authority before it is written after "/.".
  if (!url->has_authority() && path.starts_with("/.//")) path.remove_prefix(2);
  if (!ref->encoded_path().empty() && has_dot_segment(path)) __builtin_trap();
  return 0;
}
