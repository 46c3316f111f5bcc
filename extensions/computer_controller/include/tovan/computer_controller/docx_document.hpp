#pragma once
// Our Word-document reader and writer. A document read from a package keeps every part
// as it was and its main part as an XML tree, so new paragraphs go in without losing what
// the model does not describe; a new document is a small default package.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovan::computer_controller::docx {

enum class Justification { left, center, right, both };

struct RunFormatting {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<std::uint64_t> size;  // half-points, stored as given
  std::optional<std::string> color;
};

struct Picture {
  std::string png;
  std::uint32_t width_emu = 0;
  std::uint32_t height_emu = 0;
};

struct NewRun {
  std::string text;  // line feeds and carriage returns do not reach the document
  std::optional<RunFormatting> formatting;
  std::optional<Picture> picture;
};

struct NewParagraph {
  std::optional<std::string> style;
  std::optional<Justification> justification;
  std::vector<NewRun> runs;
};

// A body element as the tools read it.
struct BodyElement {
  enum class Kind { paragraph, table, other };
  Kind kind = Kind::other;
  std::optional<std::string> style;
  // The text pieces of each run that is a direct child of the paragraph.
  std::vector<std::vector<std::string>> runs;
  // Those pieces joined: the paragraph's text.
  [[nodiscard]] std::string text() const;
};

class Document {
public:
  // "not a zip archive", "no main document part", an XML error, ...
  [[nodiscard]] static std::expected<Document, std::string> read(std::string_view package);
  [[nodiscard]] static Document create_default();

  [[nodiscard]] std::vector<BodyElement> body() const;
  // At the end of the body (before its closing section properties).
  void add_paragraph(const NewParagraph& paragraph);
  [[nodiscard]] std::expected<std::string, std::string> build() const;

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  struct Impl;

private:
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pixel size of PNG data from its header, when it is PNG data.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view data);

}  // namespace tovan::computer_controller::docx
