#pragma once
// Our PDF object reader: the whole file in memory, its cross-reference tables and
// streams (object streams included), objects parsed on first use and kept for the life
// of the document.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tovan/computer_controller/pdf_object.hpp"

namespace tovan::computer_controller::pdf {

// Inflated streams stop at this size: a small file must not be able to exhaust memory.
inline constexpr std::size_t default_decoded_limit = std::size_t{256} << 20;
// Longest chain of references a lookup follows.
inline constexpr int reference_hop_limit = 128;

struct Operation {
  std::string op;
  std::vector<Object> operands;
};

class Document {
public:
  // "IO error" when the file cannot be read; otherwise the parser's text.
  [[nodiscard]] static std::expected<Document, std::string> load(const std::filesystem::path& path);
  [[nodiscard]] static std::expected<Document, std::string> parse(std::string bytes,
                                                                  std::size_t decoded_limit = default_decoded_limit);

  // Page number (from 1, page-tree order) to the page object's identifier.
  [[nodiscard]] const std::map<std::uint32_t, ObjectId>& pages() const;
  // The object, references followed; "object ID <n> <g> not found", or the hop-limit text.
  [[nodiscard]] std::expected<const Object*, std::string> get_object(ObjectId id) const;
  // The stream's bytes after its filters (stored bytes when it names none usable).
  [[nodiscard]] std::expected<std::string, std::string> plain_content(const Stream& stream) const;

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  struct Impl;

private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The operations of a content stream, in order; inline images are stepped over.
[[nodiscard]] std::expected<std::vector<Operation>, std::string> decode_content(std::string_view bytes);

}  // namespace tovan::computer_controller::pdf
