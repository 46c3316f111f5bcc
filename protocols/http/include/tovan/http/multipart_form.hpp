#pragma once
// A multipart/form-data body (RFC 7578) as a list of parts; the client encodes it, with
// a boundary of its own choosing.

#include <optional>
#include <string>
#include <vector>

namespace tovan::http {

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

using MultipartForm = std::vector<MultipartPart>;

}  // namespace tovan::http
