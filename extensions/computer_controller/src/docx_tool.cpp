/*
 * Serves one request on a .docx file: give back its text, or change it and save it. Each edit
 * opens or creates a document in memory, adds paragraphs to it and ends in write_document, so an
 * error before that last step leaves the file on disk as it was. Replacing differs in that it
 * builds a second document from the first one's paragraphs and saves that. Text style settings are
 * turned once into a Formatting, which the edits then apply to the paragraphs they add.
 */
#include "tovan/computer_controller/docx_tool.hpp"

#include <sys/stat.h>

#include <span>
#include <vector>

#include <fmt/format.h>

#include "file_bytes.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/computer_controller/docx_document.hpp"
#include "tovan/image/image_codecs.hpp"

namespace tovan::computer_controller {

namespace {

using docx::BodyElement;
using docx::Document;
using docx::Justification;
using docx::RunFormatting;

// An inch is 914400 EMU, so this factor makes a pixel 1/96 inch: 100 pixels become 952500 EMU.
constexpr std::uint32_t emu_per_pixel = 9525;

bool blank(std::string_view text) { return base::trim_whitespace(text).empty(); }

// The two parts are applied at different levels: `run` to the text run, `alignment` to the
// paragraph around it.
struct Formatting {
  RunFormatting run;
  std::optional<Justification> alignment;
};

// Gives nullopt when the request has no style, and callers then leave the new runs without
// formatting. With a style, an unset bold, italic or underline becomes false, while a missing size
// or alignment stays unset.
std::optional<Formatting> formatting_of(const std::optional<DocxUpdateParams>& params) {
  if (!params || !params->style) return std::nullopt;
  const DocxTextStyle& s = *params->style;
  Formatting f;
  f.run.bold = s.bold.value_or(false);
  f.run.italic = s.italic.value_or(false);
  f.run.underline = s.underline.value_or(false);
  if (s.size) f.run.size = *s.size;
  f.run.color = s.color;
  if (s.alignment) {
    // Indexed by the numeric value of the request's alignment, so the order here must follow that
    // enum: value 1 gives center, value 3 gives both. A new enumerator needs an entry here too.
    static constexpr Justification map[] = {Justification::left, Justification::center, Justification::right,
                                            Justification::both};
    f.alignment = map[static_cast<int>(*s.alignment)];
  }
  return f;
}

std::expected<Document, ToolError> read_document(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return tool_error(error_code::internal_error, "Failed to read DOCX file: " + error_text(bytes.error()));
  auto doc = Document::read(*bytes);
  if (!doc) return tool_error(error_code::internal_error, "Failed to parse DOCX file: " + doc.error());
  return std::move(*doc);
}

// A file that exists but can't be read or parsed is an error and is not replaced by an empty
// document. The default document is used only when stat finds nothing at the path.
std::expected<Document, ToolError> open_or_create_document(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return read_document(path);
  return Document::create_default();
}

// The package goes to "<name>.docxtmp" first and is renamed over the target, so a failed
// write never leaves half a document behind.
std::expected<void, ToolError> write_document(const std::string& path, const Document& doc) {
  auto bytes = doc.build();
  if (!bytes) return tool_error(error_code::internal_error, "Failed to build DOCX: " + bytes.error());
  std::filesystem::path target(path);
  std::filesystem::path temporary = target;
  // The dot is cut off because "tmp" is added to the bare extension. Both "report.docx" and a
  // plain "report" give "report.docxtmp", in the target's own folder, so the rename stays within
  // one directory.
  const std::string ext = target.has_extension() ? target.extension().string().substr(1) : std::string("docx");
  temporary.replace_extension(ext + "tmp");
  if (auto written = replace_file(target, temporary, *bytes); !written) {
    return tool_error(error_code::internal_error, "Failed to write DOCX file: " + error_text(written.error()));
  }
  return {};
}

// Makes one paragraph with a single run from each line that isn't blank: "a\n\nb" adds two
// paragraphs, and empty content adds none. A kept line is stored with its leading and trailing
// spaces. `style` goes on every paragraph added.
void add_content_paragraphs(Document& doc, std::string_view content, const std::optional<Formatting>& formatting,
                            const std::optional<std::string>& style) {
  std::size_t start = 0;
  for (;;) {
    const auto end = content.find('\n', start);
    const std::string_view piece = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!blank(piece)) {
      docx::NewParagraph p;
      p.style = style;
      docx::NewRun run;
      run.text = std::string(piece);
      if (formatting) {
        run.formatting = formatting->run;
        p.justification = formatting->alignment;
      }
      p.runs.push_back(std::move(run));
      doc.add_paragraph(p);
    }
    // Tested after the piece is added, so a last line without a newline is kept too.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Goes over the body twice: first to join the paragraphs that aren't blank, then to list the
// headings. Without a heading the result is the text alone under another title.
ToolOutcome extract_text(const std::string& path) {
  TOVAN_TRY(auto doc, read_document(path));
  const auto body = doc.body();
  std::string full;
  std::vector<std::string> structure;
  bool pending = false;
  for (const auto& e : body) {
    if (e.kind != BodyElement::Kind::paragraph) continue;
    const std::string text = e.text();
    if (!blank(text)) full += text + "\n";
  }
  for (const auto& e : body) {
    if (e.kind != BodyElement::Kind::paragraph) continue;
    if (e.style && e.style->starts_with("Heading")) {
      structure.push_back(*e.style + ": ");
      // A heading's text is the first text that isn't blank from the heading itself onwards. An
      // empty "Heading1" followed by "Intro" gives "Heading1: Intro"; if another heading comes
      // before any text, the first stays "Heading1: ".
      pending = true;
    }
    const std::string text = e.text();
    if (!blank(text) && pending) {
      // `pending` is set only right after a push, so there is a last entry to add to.
      structure.back() += text;
      pending = false;
    }
  }
  if (!structure.empty()) {
    return fmt::format("Document Structure:\n{}\n\nFull Text:\n{}", fmt::join(structure, "\n"), full);
  }
  return "Extracted Text:\n" + full;
}

// The extension of the path's last component, when it has a point that is not its first
// character.
std::optional<std::string> image_extension(const std::string& image_path) {
  const auto slash = image_path.rfind('/');
  const std::string name = slash == std::string::npos ? image_path : image_path.substr(slash + 1);
  // Without this test the second point of ".." would count as the start of an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "photo.PNG" gives "png", ".png" gives nothing, and "photo." gives an empty extension, which is
  // still a value.
  return base::ascii_lower(name.substr(dot + 1));
}

// Returns PNG data whatever the input format was. The two size fields hold pixels on return, and
// add_image must set them to EMU before the picture is used.
std::expected<docx::Picture, ToolError> picture_from(const std::string& bytes, bool png_extension) {
  docx::Picture picture;
  if (png_extension) {
    // A PNG whose size can be read is embedded byte for byte. If that fails, the file goes on to
    // the decoder below, which judges the format by the bytes and not by the name.
    if (auto size = docx::png_size(bytes)) {
      picture.png = bytes;
      picture.width_emu = size->first;
      picture.height_emu = size->second;
      return picture;
    }
  }
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto format = image::detect_format(data);
  if (!format) return tool_error(error_code::internal_error, "Failed to load image: " + format.error());
  auto decoded = image::decode_image(data, *format);
  if (!decoded) return tool_error(error_code::internal_error, "Failed to load image: " + decoded.error());
  auto png = image::encode_png(*decoded);
  if (!png) return tool_error(error_code::internal_error, "Failed to convert image to PNG: " + png.error());
  picture.png.assign(reinterpret_cast<const char*>(png->data()), png->size());
  picture.width_emu = decoded->width;
  picture.height_emu = decoded->height;
  return picture;
}

// Adds the content as a caption paragraph, then the picture in a paragraph of its own. The caption
// is one paragraph even if it has several lines, unlike in add_content_paragraphs.
ToolOutcome add_image(const std::string& path, const std::string& image_path, const DocxUpdateParams& params,
                      const std::string& content, const std::optional<Formatting>& formatting) {
  TOVAN_TRY(auto doc, open_or_create_document(path));
  auto bytes = read_file_bytes(image_path);
  if (!bytes) return tool_error(error_code::internal_error, "Failed to read image file: " + error_text(bytes.error()));
  auto ext = image_extension(image_path);
  if (!ext || !base::is_valid_utf8(*ext)) return tool_error(error_code::internal_error, "Invalid image file extension");
  TOVAN_TRY(auto picture, picture_from(*bytes, *ext == "png"));
  // Until here the fields held pixels; the size is EMU.
  if (params.width && params.height) {
    // A given size is stored unscaled and counts only when both parts are present; a width or
    // height alone is ignored.
    picture.width_emu = *params.width;
    picture.height_emu = *params.height;
  } else {
    // Multiplied in 64 bits and capped, so a large size can't wrap to a small one: 450915 pixels
    // still fit in 32 bits, 450916 give UINT32_MAX.
    auto emu = [](std::uint64_t px) {
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(px * emu_per_pixel, UINT32_MAX));
    };
    picture.width_emu = emu(picture.width_emu);
    picture.height_emu = emu(picture.height_emu);
  }
  // The caption and the picture share the alignment; the run formatting applies to the caption
  // only.
  const std::optional<Justification> alignment = formatting ? formatting->alignment : std::nullopt;
  if (!blank(content)) {
    docx::NewParagraph caption;
    caption.justification = alignment;
    docx::NewRun run;
    run.text = content;
    if (formatting) run.formatting = formatting->run;
    caption.runs.push_back(std::move(run));
    doc.add_paragraph(caption);
  }
  docx::NewParagraph holder;
  holder.justification = alignment;
  docx::NewRun run;
  run.picture = std::move(picture);
  holder.runs.push_back(std::move(run));
  doc.add_paragraph(holder);
  TOVAN_TRY_VOID(write_document(path, doc));
  return "Successfully added image to " + path;
}

// Replaces whole paragraphs: with old_text "Bob", the paragraph "Dear Bob," gives way to all lines
// of `content`. This happens for every paragraph that matches. The search looks at one paragraph
// at a time, so old_text can't match across two of them.
ToolOutcome replace_content(const std::string& path, const std::string& content, const std::string& old_text,
                            const std::optional<Formatting>& formatting) {
  TOVAN_TRY(auto doc, read_document(path));
  Document fresh = Document::create_default();
  bool found = false;
  for (const auto& e : doc.body()) {
    if (e.kind != BodyElement::Kind::paragraph) continue;
    if (e.text().find(old_text) != std::string::npos) {
      add_content_paragraphs(fresh, content, formatting, std::nullopt);
      found = true;
      continue;
    }
    docx::NewParagraph copy;
    copy.style = e.style;
    for (const auto& r : e.runs) {
      // A copied run takes over only its text piece; its two other fields are left empty.
      for (const auto& piece : r) copy.runs.push_back(docx::NewRun{piece, std::nullopt, std::nullopt});
    }
    fresh.add_paragraph(copy);
  }
  // Checked before writing, so a search without a match leaves the file unchanged.
  if (!found) return tool_error(error_code::internal_error, "Could not find text to replace: " + old_text);
  TOVAN_TRY_VOID(write_document(path, fresh));
  return "Successfully replaced content in " + path;
}

// Content is required in every mode, even for an image, where a blank value means no caption.
// Replace mode needs an existing file; the other modes create one if needed.
ToolOutcome update_doc(const DocxToolParams& p) {
  if (!p.content) return tool_error(error_code::invalid_params, "Content parameter required for update_doc");
  const DocxUpdateParams settings = p.params.value_or(DocxUpdateParams{});
  const auto formatting = formatting_of(p.params);
  switch (settings.mode) {
    case DocxUpdateMode::append: {
      TOVAN_TRY(auto doc, open_or_create_document(p.path));
      add_content_paragraphs(doc, *p.content, formatting, std::nullopt);
      TOVAN_TRY_VOID(write_document(p.path, doc));
      return "Successfully wrote content to " + p.path;
    }
    case DocxUpdateMode::structured: {
      TOVAN_TRY(auto doc, open_or_create_document(p.path));
      // The level is passed on as the style of each new paragraph.
      add_content_paragraphs(doc, *p.content, formatting, settings.level);
      TOVAN_TRY_VOID(write_document(p.path, doc));
      return "Successfully added structured content to " + p.path;
    }
    case DocxUpdateMode::replace:
      if (!settings.old_text) return tool_error(error_code::invalid_params, "old_text parameter required for replace mode");
      return replace_content(p.path, *p.content, *settings.old_text, formatting);
    case DocxUpdateMode::add_image:
      if (!settings.image_path) {
        return tool_error(error_code::invalid_params, "image_path parameter required for add_image mode");
      }
      return add_image(p.path, *settings.image_path, settings, *p.content, formatting);
  }
  // Reached only when the mode holds a value outside the four cases.
  return tool_error(error_code::internal_error, "unknown update mode");
}

}  // namespace

ToolOutcome docx_tool(const DocxToolParams& params) {
  if (params.operation == DocxOperation::extract_text) return extract_text(params.path);
  return update_doc(params);
}

}  // namespace tovan::computer_controller
