#pragma once
// The "@path" references inside a hint file's text: an "@" at the start of the text or
// after white space, followed by a relative file path, a capitalised bare name
// ("@README") or a text holding "." or "/".

#include <cstddef>
#include <string_view>
#include <vector>

namespace tovan::hints {

struct FileReference {
  std::size_t begin = 0;   // the "@"
  std::size_t end = 0;     // one past the reference's last byte
  std::string_view text;   // the reference without the "@"
};

// Every reference, in text order; they never overlap.
[[nodiscard]] std::vector<FileReference> find_file_references(std::string_view text);

}  // namespace tovan::hints
