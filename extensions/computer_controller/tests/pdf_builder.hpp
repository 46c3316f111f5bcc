/*
 * Callers take object numbers first and fill in bodies later, so objects may refer to each other
 * in either direction, and build then lays everything out and returns the finished file as a
 * string. The shared state is the next free number and a map from number to body. Bodies are
 * inserted as given, so a test can also write dangling or circular references.
 */
#pragma once
// Writes small PDF files for tests: numbered objects, streams with their lengths, a
// cross-reference table with true offsets and a trailer.

#include <zlib.h>

#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tovan::computer_controller::testing {

inline std::string deflate_bytes(std::string_view data, int level = 9) {
  // compressBound gives the worst-case size; compress2 then overwrites size with the real length,
  // which the resize trims to.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), level);
  out.resize(size);
  return out;
}

class PdfBuilder {
public:
  // A number whose body is never set still gets a table line, marked free.
  int reserve() { return next_++; }
  void set(int number, std::string body) { objects_[number] = std::move(body); }
  int add(std::string body) {
    int n = reserve();
    set(n, std::move(body));
    return n;
  }
  // `entries` are the dictionary's entries without the brackets and without /Length.
  static std::string stream(std::string_view entries, std::string_view data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, data.size(), data);
  }
  int add_stream(std::string_view entries, std::string_view data) { return add(stream(entries, data)); }

  std::string build(int root, std::string_view extra_trailer = {}) const {
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::map<int, std::size_t> offsets;
    for (const auto& [n, body] : objects_) {
      // The offset must be taken before the object is appended, as it has to point at the object's
      // first digit.
      offsets[n] = out.size();
      out += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
    }
    const std::size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", next_);
    for (int n = 1; n < next_; ++n) {
      auto it = offsets.find(n);
      // Each entry is exactly 20 bytes, as readers find entry n by multiplication.
      out += it == offsets.end() ? std::string("0000000000 65535 f \n") : fmt::format("{:010} 00000 n \n", it->second);
    }
    out += fmt::format("trailer\n<< /Size {} /Root {} 0 R {} >>\nstartxref\n{}\n%%EOF\n", next_, root, extra_trailer, xref);
    return out;
  }

private:
  int next_ = 1;
  std::map<int, std::string> objects_;
};

// A document whose pages show the given content streams, each page with `resources`.
inline std::string pdf_with_pages(const std::vector<std::string>& contents, std::string_view resources = "<< >>") {
  PdfBuilder b;
  const int catalog = b.reserve();
  const int tree = b.reserve();
  std::string kids;
  // For two contents the streams become objects 3 and 5 and their pages 4 and 6.
  for (const auto& c : contents) {
    const int stream = b.add_stream("", c);
    const int page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Resources {} /Contents {} 0 R >>",
                                       tree, resources, stream));
    kids += fmt::format("{} 0 R ", page);
  }
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size()));
  return b.build(catalog);
}

}  // namespace tovan::computer_controller::testing
