/*
 * Finds image paths inside free text and loads image files as base64 content. detect_image_path
 * looks for known extensions, walks back to slashes that may begin a path, and accepts a candidate
 * when is_image_file finds a regular file with an image signature on disk. load_image_file works
 * separately from a path: it picks the MIME type from the extension, reads the bytes under a size
 * limit and checks the signature before encoding.
 */
#include "tovan/conversation/images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tovan/base/text.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstring>

#include "tovan/base/base64.hpp"

namespace tovan::conversation {
namespace {

constexpr std::string_view kExtensions[] = {".png", ".jpg", ".jpeg"};
constexpr size_t kLookBack = 4096;

// Compares the leading bytes with three signatures. The size test in the lambda comes first, so a
// span shorter than a signature fails without being read past its end.
bool starts_with_signature(std::span<const unsigned char> b) {
  auto is = [&](std::initializer_list<unsigned char> sig) {
    if (b.size() < sig.size()) {
      return false;
    }
    size_t i = 0;
    for (unsigned char c : sig) {
      if (b[i++] != c) {
        return false;
      }
    }
    return true;
  };
  return is({0x47, 0x49, 0x46, 0x38}) || is({0xFF, 0xD8, 0xFF}) || is({0x89, 0x50, 0x4E, 0x47});
}

// Decodes the code point that starts at byte i, which must be below s.size(). Malformed UTF-8
// gives a negative value, which the callers test for.
UChar32 decode_at(std::string_view s, size_t i) {
  UChar32 c = 0;
  int32_t j = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), j, static_cast<int32_t>(s.size()), c);
  return c;
}

// Decodes the code point that ends just before byte i. Here i must be greater than 0, since the
// macro steps back before it checks anything.
UChar32 decode_before(std::string_view s, size_t i) {
  UChar32 c = 0;
  int32_t j = static_cast<int32_t>(i);
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, j, c);
  return c;
}

bool is_quote(UChar32 c) { return c == 0x22 || c == 0x27 || c == 0xAB || c == 0xBB || c == 0x2039 || c == 0x203A; }

// Tells whether a character may follow a path. Malformed bytes do not count. A slash does, so in
// "/a.png/b.png" the text "/a.png" is tried first and the longer path at the next extension.
bool is_boundary(UChar32 c) {
  if (c < 0) {
    return false;
  }
  if (c == '/' || base::is_unicode_whitespace(static_cast<char32_t>(c)) || is_quote(c) || c == 0x2026 || (c >= 0x2013 && c <= 0x201F)) {
    return true;
  }
  return (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1FAFF);
}

// Tells whether a character may stand before a path's first slash. The set is narrower than in
// is_boundary: U+2014 may follow a path but not introduce one, and a slash does not qualify
// either.
bool is_opener(UChar32 c) {
  return c >= 0 && (base::is_unicode_whitespace(static_cast<char32_t>(c)) || is_quote(c) || (c >= 0x2018 && c <= 0x201F));
}

// Finds needle at or after from, ignoring ASCII case. Only the text is folded, so needle must
// already be lower case.
size_t find_ci(std::string_view text, std::string_view needle, size_t from) {
  // A first byte that no letter folds to is searched for as it is: a long text without it
  // is passed in one scan.
  const bool plain_first = !needle.empty() && (needle[0] < 'a' || needle[0] > 'z');
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (plain_first) {
      i = text.find(needle[0], i);
      if (i == std::string_view::npos || i + needle.size() > text.size()) break;
    }
    bool ok = true;
    for (size_t k = 0; k < needle.size() && ok; ++k) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
      ok = c == needle[k];
    }
    if (ok) {
      return i;
    }
  }
  return std::string_view::npos;
}

// A backslash before a character that is not a letter or digit is dropped.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const UChar32 next = decode_at(s, i + 1);
      if (next >= 0 && !u_isalnum(next)) {
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// Asks for at least four bytes, although the shortest signature has three.
bool has_image_signature(std::span<const unsigned char> bytes) {
  return bytes.size() > 3 && starts_with_signature(bytes);
}

bool is_image_file(const std::filesystem::path& path) {
  struct stat st {};
  // Only a regular file: opening a named pipe or a device would wait on its other end.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // The zero fill matters for short files: the whole buffer is compared whatever read returned,
  // and a two-byte file leaves zeros that match no signature.
  unsigned char buffer[8] = {};
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) {
    return false;
  }
  return starts_with_signature(buffer);
}

std::optional<std::string> detect_image_path(std::string_view text) {
  std::optional<std::string> result;
  size_t result_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t best = std::string_view::npos;
    size_t best_end = 0;
    for (auto ext : kExtensions) {
      const size_t at = find_ci(text, ext, pos);
      // Of the three extensions, the one whose match ends first is taken, so the possible path
      // ends are visited from left to right.
      if (at != std::string_view::npos && (best == std::string_view::npos || at + ext.size() < best_end)) {
        best = at;
        best_end = at + ext.size();
      }
    }
    if (best == std::string_view::npos) {
      break;
    }
    // Moved forward before any continue, so that each round makes progress.
    pos = best_end;
    if (best_end < text.size() && !is_boundary(decode_at(text, best_end))) {
      continue;
    }
    // Limits how far back a path may begin, which bounds the file checks for one extension. An
    // extension that ends at byte 5000 is searched from byte 904.
    size_t window = best_end > kLookBack ? best_end - kLookBack : 0;
    // The cut may fall inside a UTF-8 character; its continuation bytes are skipped.
    while (window < text.size() && (static_cast<unsigned char>(text[window]) & 0xC0) == 0x80) {
      ++window;
    }
    // Slashes are tried from the left, so the longest candidate wins. In "see /tmp/my pic.png" the
    // first slash follows a space and gives the whole path, spaces included; the second follows a
    // letter and is passed over.
    for (size_t slash = text.find('/', window); slash != std::string_view::npos && slash < best_end;
         slash = text.find('/', slash + 1)) {
      if (slash != 0 && !is_opener(decode_before(text, slash))) {
        continue;
      }
      const std::string candidate(text.substr(slash, best_end - slash));
      std::optional<std::string> found;
      if (is_image_file(candidate)) {
        found = candidate;
      } else if (candidate.find('\\') != std::string::npos) {
        // The text as written has priority; the unescaped form is tried only when the raw one is
        // no image file.
        std::string unescaped = unescape(candidate);
        if (unescaped != candidate && is_image_file(unescaped)) {
          found = std::move(unescaped);
        }
      }
      if (found) {
        if (!result) {
          result = std::move(found);
          result_start = slash;
        } else if (result_start == slash) {
          // Same start but a later end, so this is the longer name. A hit from another slash
          // leaves the first result in place.
          result = std::move(found);
        }
        break;
      }
    }
  }
  return result;
}

std::expected<ImageContent, ImageLoadError> load_image_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  // "photo" has no extension and ".png" is a hidden file's name. In ".." the last dot is at index
  // 1, so it needs its own test. "photo." passes here and fails below as unsupported.
  if (dot == std::string::npos || dot == 0 || name == "..") {
    return std::unexpected(ImageLoadError{"Unknown image format"});
  }
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::string mime;
  if (ext == "jpg" || ext == "jpeg") {
    mime = "image/jpeg";
  } else if (ext == "png") {
    mime = "image/png";
  } else {
    return std::unexpected(ImageLoadError{"Unsupported image format"});
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(ImageLoadError{std::string("Failed to read image file: ") + std::strerror(errno)});
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The reason is copied before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(ImageLoadError{"Failed to read image file: " + reason});
  }
  // Refuses a large file before the buffer is allocated. The unsigned cast makes a negative size
  // count as too large.
  if (static_cast<std::uint64_t>(st.st_size) > kImageSizeLimit) {
    ::close(fd);
    return std::unexpected(ImageLoadError{"Image file exceeds the 20 MiB limit"});
  }
  std::string bytes;
  // One byte more than the limit, so that a file which grew after fstat is noticed: reading that
  // extra byte makes got exceed the limit below.
  bytes.resize(static_cast<size_t>(kImageSizeLimit) + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    // read may return fewer bytes than asked for, so the loop goes on until end of file or a full
    // buffer. An interrupted call is repeated.
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return std::unexpected(ImageLoadError{"Failed to read image file: " + reason});
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > kImageSizeLimit) {
    return std::unexpected(ImageLoadError{"Image file exceeds the 20 MiB limit"});
  }
  bytes.resize(got);
  // The extension alone is not enough: the content must begin with a known signature, which also
  // turns away an empty file.
  if (!has_image_signature({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()})) {
    return std::unexpected(ImageLoadError{"File is not a valid image"});
  }
  return ImageContent{base64_encode(bytes), mime, std::nullopt, std::nullopt};
}

}  // namespace tovan::conversation
