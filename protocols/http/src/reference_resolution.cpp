/*
 * Resolves a URL reference against an absolute base by the rules of RFC 3986. resolve_reference
 * parses both texts, takes each component from the reference or the base, and joins them again; a
 * path given by the reference goes through remove_dot_segments, after merge if it is relative to
 * the base path. The work is on escaped text, so an escape such as "%2F" comes out as it went in.
 */
#include "tovan/http/reference_resolution.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/url.hpp>

namespace tovan::http {

namespace {

// RFC 3986, 5.2.4, on the escaped path.
std::string remove_dot_segments(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  std::size_t start = absolute ? 1 : 0;
  while (start <= path.size()) {
    // With no further '/', the end is the path's size, which marks the last segment. "/a/"
    // therefore yields "a" and an empty segment, and keeping the empty one preserves the closing
    // slash.
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      // A ".." above the root has nothing to remove and is dropped: "/../c" becomes "/c".
      if (!kept.empty()) kept.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // "/a/b/.." keeps only "a" and becomes "/a/". With nothing kept, the leading slash already
  // closes an absolute path.
  if (trailing_slash && !kept.empty()) out += '/';
  return out;
}

// RFC 3986, 5.2.3.
std::string merge(const boost::urls::url_view& base, std::string_view reference_path) {
  if (base.has_authority() && base.encoded_path().empty()) return "/" + std::string(reference_path);
  const std::string_view path = base.encoded_path();
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(reference_path);
  // Base path "/v1/a" with reference "b" gives "/v1/b".
  return std::string(path.substr(0, slash + 1)) + std::string(reference_path);
}

}  // namespace

std::expected<std::string, std::string> resolve_reference(std::string_view base_text, std::string_view reference) {
  auto base = boost::urls::parse_uri(base_text);
  if (!base) return std::unexpected(base.error().message());
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) return std::unexpected(ref.error().message());
  std::string scheme(base->scheme());
  std::string authority;
  bool has_authority = base->has_authority();
  std::string path;
  std::optional<std::string> query;
  if (ref->has_scheme()) {
    scheme = ref->scheme();
    has_authority = ref->has_authority();
    authority = ref->encoded_authority();
    path = remove_dot_segments(ref->encoded_path());
    if (ref->has_query()) query = std::string(ref->encoded_query());
  } else if (ref->has_authority()) {
    has_authority = true;
    authority = ref->encoded_authority();
    path = remove_dot_segments(ref->encoded_path());
    if (ref->has_query()) query = std::string(ref->encoded_query());
  } else {
    authority = base->encoded_authority();
    if (ref->encoded_path().empty()) {
      // An empty reference path keeps the base path as it is, and the base query too unless the
      // reference has its own; even a bare "?" replaces it.
      path = base->encoded_path();
      if (ref->has_query()) {
        query = std::string(ref->encoded_query());
      } else if (base->has_query()) {
        query = std::string(base->encoded_query());
      }
    } else {
      path = remove_dot_segments(ref->encoded_path().starts_with('/') ? std::string(ref->encoded_path())
                                                                       : merge(*base, ref->encoded_path()));
      if (ref->has_query()) query = std::string(ref->encoded_query());
    }
  }
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//" + authority;
  } else if (path.starts_with("//")) {
    out += "/.";  // else the path's first segment would read as an authority
  }
  out += path;
  if (query) out += "?" + *query;
  // The base's fragment never carries over.
  if (ref->has_fragment()) out += "#" + std::string(ref->encoded_fragment());
  return out;
}

}  // namespace tovan::http
