#pragma once
// A reference resolved against a base URL as RFC 3986 resolves it, on the escaped text:
// an escape such as "%2F" in a path stays an escape, where the URL library's own resolve
// decodes it and so names another resource.

#include <expected>
#include <string>
#include <string_view>

namespace tovan::http {

// `reference` (absolute, network-path, absolute-path or relative) against the absolute
// `base`. Dot segments ("." and "..", written plainly) are removed from the result's
// path; every other byte of the path, query and fragment is kept as written. The
// parser's reason when either text is no URL reference.
[[nodiscard]] std::expected<std::string, std::string> resolve_reference(std::string_view base,
                                                                        std::string_view reference);

}  // namespace tovan::http
