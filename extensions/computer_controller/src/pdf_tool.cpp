#include "tovan/computer_controller/pdf_tool.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "file_bytes.hpp"
#include "tovan/base/text.hpp"
#include "tovan/computer_controller/pdf_document.hpp"

namespace tovan::computer_controller {

namespace {

using namespace pdf;

bool is_utf8_string(const Object& o) {
  const auto* s = o.as_string();
  return s != nullptr && base::is_valid_utf8(s->bytes);
}

// Page failures are passed over: the page keeps its heading and its closing line feed.
void append_page_text(const Document& doc, ObjectId id, std::string& text) {
  auto page = doc.get_object(id);
  if (!page) return;
  auto dict = view_dictionary(**page);
  if (!dict) return;
  auto contents = lookup(**dict, "Contents");
  if (!contents) return;
  auto ref = view_reference(**contents);
  if (!ref) return;
  auto target = doc.get_object(ref->id);
  if (!target) return;
  auto stream = view_stream(**target);
  if (!stream) return;
  auto bytes = doc.plain_content(**stream);
  if (!bytes) return;
  auto ops = decode_content(*bytes);
  if (!ops) return;
  for (const auto& op : *ops) {
    if (op.op == "Tj") {
      for (const auto& operand : op.operands) {
        if (is_utf8_string(operand)) text += operand.as_string()->bytes;
      }
      text += ' ';
    } else if (op.op == "TJ") {
      if (op.operands.empty() || op.operands[0].as_array() == nullptr) continue;
      bool after_text = false;
      for (const auto& item : op.operands[0].as_array()->items) {
        if (is_utf8_string(item)) {
          if (after_text) text += ' ';
          text += item.as_string()->bytes;
          after_text = true;
        } else if ((item.as_integer() != nullptr && *item.as_integer() < -100) ||
                   (item.as_real() != nullptr && *item.as_real() < -100.0)) {
          text += ' ';
          after_text = false;
        }
      }
      text += ' ';
    }
  }
}

ToolOutcome extract_text(const Document& doc) {
  std::string text;
  for (const auto& [number, id] : doc.pages()) {
    text += fmt::format("Page {}:\n", number);
    append_page_text(doc, id, text);
    text += '\n';
  }
  if (base::trim_whitespace(text).empty()) return "No text found in PDF";
  return "Extracted text from PDF:\n\n" + text;
}

std::int64_t direct_integer(const Dictionary& dict, std::string_view key) {
  const Object* v = dict.find(key);
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : 0;
}

// One file-name component: nothing in it may name a folder.
std::string file_name_component(std::string_view bytes) {
  std::string out = base::to_valid_utf8(bytes);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  return out;
}

ToolOutcome extract_images(const Document& doc, const std::filesystem::path& cache_folder) {
  const auto folder = cache_folder / "pdf_images";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tool_error(error_code::internal_error, "Failed to create image cache directory: " + error_text(ec));

  std::vector<std::string> lines;
  int count = 0;
  for (const auto& [number, id] : doc.pages()) {
    auto page = doc.get_object(id);
    if (!page) return tool_error(error_code::internal_error, fmt::format("Failed to get page {}: {}", number, page.error()));
    auto page_dict = view_dictionary(**page);
    if (!page_dict) {
      return tool_error(error_code::internal_error, fmt::format("Failed to get page dict {}: {}", number, page_dict.error()));
    }
    auto resources_entry = lookup(**page_dict, "Resources");
    if (!resources_entry) return tool_error(error_code::internal_error, "Failed to get Resources: " + resources_entry.error());
    const Dictionary* resources = nullptr;
    if (const auto* d = (*resources_entry)->as_dictionary()) {
      resources = d;
    } else if (const auto* r = (*resources_entry)->as_reference()) {
      auto target = doc.get_object(r->id);
      if (!target) return tool_error(error_code::resource_not_found, "Failed to get resource reference: " + target.error());
      auto d2 = view_dictionary(**target);
      if (!d2) return tool_error(error_code::resource_not_found, "Resource reference is not a dictionary: " + d2.error());
      resources = *d2;
    } else {
      return tool_error(error_code::internal_error, "Resources is neither dictionary nor reference");
    }

    const Object* xobject_entry = resources->find("XObject");
    const Dictionary* xobjects = nullptr;
    if (xobject_entry != nullptr) {
      if (const auto* d = xobject_entry->as_dictionary()) {
        xobjects = d;
      } else if (const auto* r = xobject_entry->as_reference()) {
        auto target = doc.get_object(r->id);
        if (target) xobjects = (*target)->as_dictionary();
      }
    }
    if (xobjects == nullptr) continue;

    for (const auto& [name, value] : xobjects->entries) {
      const auto* ref = value.as_reference();
      if (ref == nullptr) return tool_error(error_code::internal_error, "Failed to get XObject reference");
      auto target = doc.get_object(ref->id);
      if (!target) return tool_error(error_code::internal_error, "Failed to get XObject: " + target.error());
      const Stream* image = (*target)->as_stream();
      if (image == nullptr) continue;
      const Object* subtype = image->dict.find("Subtype");
      if (subtype == nullptr || !subtype->is_name("Image")) continue;
      const std::string ending = image_file_extension(image->dict);
      const auto width = direct_integer(image->dict, "Width");
      const auto height = direct_integer(image->dict, "Height");
      const auto bits = direct_integer(image->dict, "BitsPerComponent");
      // Undecodable images, and those past the decoded-size cap, are passed over.
      auto content = doc.plain_content(*image);
      if (!content) continue;
      const auto file = folder / fmt::format("page{}_obj{}_{}{}", number, ref->id.number, file_name_component(name), ending);
      if (auto written = write_file_bytes(file, *content); !written) {
        return tool_error(error_code::internal_error, "Failed to write image: " + error_text(written.error()));
      }
      lines.push_back(fmt::format("Saved image to: {} ({}x{}, {} bits per component)", file.string(), width, height, bits));
      ++count;
    }
  }
  if (lines.empty()) return "No images found in PDF";
  return fmt::format("Found {} images:\n{}", count, fmt::join(lines, "\n"));
}

}  // namespace

std::string image_file_extension(const Dictionary& dict) {
  const Object* filter = dict.find("Filter");
  if (filter == nullptr) return ".raw";
  if (const auto* n = filter->as_name()) {
    if (n->bytes == "DCTDecode") return ".jpg";
    if (n->bytes == "JPXDecode") return ".jp2";
    if (n->bytes == "JBIG2Decode") return ".jbig2";
    if (n->bytes == "CCITTFaxDecode") return ".tiff";
    if (n->bytes == "FlateDecode") {
      const Object* cs = dict.find("ColorSpace");
      if (cs != nullptr && (cs->is_name("DeviceGray") || cs->is_name("DeviceRGB"))) return ".png";
    }
    return ".raw";
  }
  if (const auto* a = filter->as_array(); a != nullptr && !a->items.empty()) {
    if (a->items.back().is_name("DCTDecode")) return ".jpg";
    if (a->items.back().is_name("JPXDecode")) return ".jp2";
  }
  return ".raw";
}

ToolOutcome pdf_tool(const PdfToolParams& params, const std::filesystem::path& cache_folder) {
  auto doc = Document::load(params.path);
  if (!doc) return tool_error(error_code::internal_error, "Failed to open PDF file: " + doc.error());
  if (params.operation == PdfOperation::extract_text) return extract_text(*doc);
  return extract_images(*doc, cache_folder);
}

}  // namespace tovan::computer_controller
