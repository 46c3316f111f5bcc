#pragma once
// One request to a listener on this machine, as a browser sends it (HTTP/1.1, no body),
// and the whole answer: what the sign-in tests ask of a callback listener.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::loopback {

struct BrowsedPage {
  int status = 0;
  std::optional<std::string> content_type;  // none when the answer names no type
  std::string body;
};

// `method` is an HTTP method's name ("GET", "HEAD", "POST", ...); a HEAD answer has no body.
BrowsedPage browse(std::uint16_t port, const std::string& target, std::string_view method = "GET");

}  // namespace tovan::loopback
