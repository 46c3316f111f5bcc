/*
 * Reads a Word package into memory, lists the elements of its body, appends paragraphs and
 * pictures, and packs it again. read() finds the main part through the package relationships and
 * keeps its XML tree, which body() walks and add_paragraph() extends in place. Relationships and
 * content types are parsed only when the first picture is added. build() then writes the parsed
 * trees in place of their stored parts and copies the remaining parts unchanged. So after an edit
 * the trees, not the stored bytes, are the current state of those parts.
 */
#include "tovan/computer_controller/docx_document.hpp"

#include <cstring>
#include <set>

#include <fmt/format.h>

#include "xml_part.hpp"
#include "zip_package.hpp"

#include "tovan/base/try.hpp"

namespace tovan::computer_controller::docx {

namespace {

// Elements are matched by these namespace URIs and not by prefix, since a document is free to bind
// any prefix to them.
constexpr const char* w_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* r_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* ct_ns = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view office_document_type =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view image_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// libxml2 takes unsigned characters; this only changes the pointer type, so the string must
// outlive the call it is passed to.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

constexpr std::string_view default_content_types =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>)";

constexpr std::string_view default_package_rels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";

// The body holds only section properties. Page sizes are in twentieths of a point: 11906 by 16838
// is A4, and a margin of 1440 is one inch.
constexpr std::string_view default_document =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body><w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)";

constexpr std::string_view default_document_rels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";

// Gives new documents the styles Normal, Title and Heading1 to Heading6, so that a paragraph
// naming one of them has a definition to refer to.
std::string default_styles() {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="160" w:line="259" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style><w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:rPr><w:sz w:val="56"/><w:szCs w:val="56"/></w:rPr></w:style>)";
  // Font sizes in half-points, for levels 1 to 6: 32 means 16 pt. Outline levels count from 0, so
  // Heading1 takes sizes[0] and outlineLvl 0.
  const int sizes[] = {32, 26, 24, 22, 22, 22};
  for (int level = 1; level <= 6; ++level) {
    s += fmt::format(
        R"(<w:style w:type="paragraph" w:styleId="Heading{0}"><w:name w:val="heading {0}"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before="240" w:after="80"/><w:outlineLvl w:val="{1}"/></w:pPr><w:rPr><w:b/><w:bCs/><w:sz w:val="{2}"/><w:szCs w:val="{2}"/></w:rPr></w:style>)",
        level, level - 1, sizes[level - 1]);
  }
  s += "</w:styles>";
  return s;
}

// "word/document.xml" gives "word/_rels/document.xml.rels".
std::string rels_name_of(const std::string& part) {
  // Relationship parts live in a "_rels" folder beside the part they describe. A name without a
  // slash sits at the package root and gives "_rels/<name>.rels".
  auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Keeps the trailing slash, so a relative target can be appended directly: "word/document.xml"
// gives "word/". A part at the root gives an empty string.
std::string folder_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

}  // namespace

// Joins all pieces of all runs with nothing between them, because a word may be split over several
// runs.
std::string BodyElement::text() const {
  std::string out;
  for (const auto& run : runs) {
    for (const auto& piece : run) out += piece;
  }
  return out;
}

// The state behind a Document. The raw pointer body points into the tree owned by main, so the two
// must be replaced together. Moving a Document moves only the pointer to this struct and leaves
// both valid.
struct Document::Impl {
  std::vector<PackagePart> parts;
  std::string main_name;
  XmlDoc main;
  xmlNode* body = nullptr;
  std::string rels_name;
  XmlDoc rels;  // created when a picture needs it
  XmlDoc content_types;
  // Next number to try for a media file. It only grows, so a number is not tried twice within one
  // document.
  int next_picture = 1;

  // Exact, case-sensitive search by part name. The pointer refers into the parts vector, and
  // adding a part may invalidate it.
  PackagePart* part(const std::string& name) {
    for (auto& p : parts) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
  std::string add_image_part(const std::string& png);
  xmlNode* w(xmlNode* parent, const char* name);
};

// Makes an element in the word-processing namespace, attached to parent or left loose when parent
// is null. The caller must attach a loose node to the tree.
xmlNode* Document::Impl::w(xmlNode* parent, const char* name) {
  // The namespace is looked up from body, not from parent, so it is found even while the new
  // element's ancestors are not yet in the tree.
  xmlNs* ns = xmlSearchNsByHref(main.get(), body, X(w_ns));
  xmlNode* node = xmlNewNode(ns, X(name));
  if (parent != nullptr) xmlAddChild(parent, node);
  return node;
}

// Stores the PNG as a new part, links it from the main part and declares its content type. It
// returns the relationship id that the drawing must use to refer to the picture.
std::string Document::Impl::add_image_part(const std::string& png) {
  // Parsed once and kept, so a second picture sees the ids added by the first. A package without
  // this part starts from an empty list.
  if (!rels) {
    PackagePart* existing = part(rels_name);
    std::string_view text = existing != nullptr ? std::string_view(existing->data)
                                                : std::string_view(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)");
    auto parsed = parse_xml(text, rels_name);
    // If the stored part does not parse, an empty relationship list takes its place.
    if (!parsed) parsed = parse_xml(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)", rels_name);
    rels = std::move(*parsed);
  }
  if (!content_types) {
    PackagePart* existing = part("[Content_Types].xml");
    auto parsed = parse_xml(existing != nullptr ? existing->data : std::string(default_content_types), "[Content_Types].xml");
    if (parsed) content_types = std::move(*parsed);
  }
  xmlNode* root = xmlDocGetRootElement(rels.get());
  std::set<std::string> ids;
  for (xmlNode* c = root->children; c != nullptr; c = c->next) {
    if (auto id = attribute(c, nullptr, "Id")) ids.insert(*id);
  }
  // Takes the lowest free number. With rId1 and rId3 in use, the loop stops at 2 and the new id is
  // rId2.
  int n = 1;
  while (ids.count(fmt::format("rId{}", n)) != 0) ++n;
  const std::string id = fmt::format("rId{}", n);
  std::string media;
  // Skips names the package already holds. If word/media/image1.png exists, the first pass is
  // rejected and the second yields media/image2.png.
  do {
    media = fmt::format("media/image{}.png", next_picture++);
  } while (part(folder_of(main_name) + media) != nullptr);
  parts.push_back(PackagePart{folder_of(main_name) + media, png});

  xmlNode* rel = xmlNewChild(root, root->ns, X("Relationship"), nullptr);
  xmlNewProp(rel, X("Id"), X(id.c_str()));
  xmlNewProp(rel, X("Type"), X(std::string(image_type).c_str()));
  // The target is relative to the main part's folder, which is why media leaves out the "word/"
  // that the stored part name carries.
  xmlNewProp(rel, X("Target"), X(media.c_str()));

  // One Default entry covers each file with the png extension, so it is added only if none is
  // there yet.
  if (content_types) {
    xmlNode* types = xmlDocGetRootElement(content_types.get());
    bool have_png = false;
    for (xmlNode* c = types->children; c != nullptr; c = c->next) {
      if (is_element(c, ct_ns, "Default")) {
        auto ext = attribute(c, nullptr, "Extension");
        if (ext && (*ext == "png" || *ext == "PNG")) have_png = true;
      }
    }
    if (!have_png) {
      xmlNode* def = xmlNewNode(types->ns, X("Default"));
      xmlNewProp(def, X("Extension"), X("png"));
      xmlNewProp(def, X("ContentType"), X("image/png"));
      // The entry goes before the existing children; an empty list has no sibling to insert
      // before, so there it becomes the first child.
      if (types->children != nullptr) {
        xmlAddPrevSibling(types->children, def);
      } else {
        xmlAddChild(types, def);
      }
    }
  }
  return id;
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Opens a package held in memory. Failures come back as text, such as when the main part is
// missing or its root is not a w:document element.
std::expected<Document, std::string> Document::read(std::string_view package) {
  TOVAN_TRY(auto parts, read_package(package));
  auto impl = std::make_unique<Impl>();
  impl->parts = std::move(parts);
  // The usual location, used when the package relationships are absent or name no main document.
  impl->main_name = "word/document.xml";
  if (PackagePart* rels = impl->part("_rels/.rels")) {
    TOVAN_TRY(auto doc, parse_xml(rels->data, rels->name));
    for (xmlNode* c = xmlDocGetRootElement(doc.get())->children; c != nullptr; c = c->next) {
      if (!is_element(c, rel_ns, "Relationship")) continue;
      if (attribute(c, nullptr, "Type").value_or("") != office_document_type) continue;
      // Targets may be absolute, while the lookup uses names without a leading slash:
      // "/word/document.xml" becomes "word/document.xml". An empty target leaves the default name
      // in place, and the first matching relationship ends the search.
      std::string target = attribute(c, nullptr, "Target").value_or("");
      while (!target.empty() && target.front() == '/') target.erase(0, 1);
      if (!target.empty()) impl->main_name = target;
      break;
    }
  }
  PackagePart* main = impl->part(impl->main_name);
  if (main == nullptr) return std::unexpected("no main document part");
  TOVAN_TRY(auto doc, parse_xml(main->data, main->name));
  impl->main = std::move(doc);
  xmlNode* root = xmlDocGetRootElement(impl->main.get());
  if (!is_element(root, w_ns, "document")) return std::unexpected("the main part is not a word-processing document");
  impl->body = first_child(root, w_ns, "body");
  // A document without a body gets an empty one, so body() and add_paragraph() can rely on the
  // pointer not being null.
  if (impl->body == nullptr) {
    impl->body = xmlNewChild(root, root->ns, X("body"), nullptr);
  }
  impl->rels_name = rels_name_of(impl->main_name);
  return Document(std::move(impl));
}

// Builds a minimal document from the built-in parts, then packs it and runs it through read(), so
// that the state is set up in the same way as for an existing file.
Document Document::create_default() {
  std::vector<PackagePart> parts{
      {"[Content_Types].xml", std::string(default_content_types)},
      {"_rels/.rels", std::string(default_package_rels)},
      {"word/document.xml", std::string(default_document)},
      {"word/_rels/document.xml.rels", std::string(default_document_rels)},
      {"word/styles.xml", default_styles()},
  };
  auto built = write_package(parts);
  auto doc = read(*built);
  return std::move(*doc);
}

// Takes a snapshot of the body's direct children in document order. The strings are copies, so
// changing the result does not change the document.
std::vector<BodyElement> Document::body() const {
  std::vector<BodyElement> out;
  for (xmlNode* c = impl_->body->children; c != nullptr; c = c->next) {
    // Skips the white space and comments that may stand between elements.
    if (c->type != XML_ELEMENT_NODE) continue;
    BodyElement e;
    if (is_element(c, w_ns, "p")) {
      e.kind = BodyElement::Kind::paragraph;
      if (xmlNode* ppr = first_child(c, w_ns, "pPr")) {
        if (xmlNode* ps = first_child(ppr, w_ns, "pStyle")) e.style = attribute(ps, w_ns, "val");
      }
      // Only runs directly under the paragraph are read, and within them only w:t elements. A run
      // without text still adds an empty list, which keeps run positions aligned with the XML.
      for (xmlNode* r = c->children; r != nullptr; r = r->next) {
        if (!is_element(r, w_ns, "r")) continue;
        std::vector<std::string> pieces;
        for (xmlNode* t = r->children; t != nullptr; t = t->next) {
          if (is_element(t, w_ns, "t")) pieces.push_back(node_text(t));
        }
        e.runs.push_back(std::move(pieces));
      }
    } else if (is_element(c, w_ns, "tbl")) {
      e.kind = BodyElement::Kind::table;
    }
    // Other elements, such as the section properties, are also added, so indexes match the order
    // of the body's element children.
    out.push_back(std::move(e));
  }
  return out;
}

// Builds the whole paragraph as a loose node and attaches it to the body as the last step. Order
// matters inside it: the schema wants pPr first in a paragraph, and rPr first in a run.
void Document::add_paragraph(const NewParagraph& paragraph) {
  Impl& m = *impl_;
  xmlNode* p = m.w(nullptr, "p");
  if (paragraph.style || paragraph.justification) {
    xmlNode* ppr = m.w(p, "pPr");
    if (paragraph.style) {
      xmlNode* ps = m.w(ppr, "pStyle");
      xmlNewNsProp(ps, ps->ns, X("val"), X(paragraph.style->c_str()));
    }
    if (paragraph.justification) {
      // Indexed by the enum's value, so this list must keep the enum's order. The format's word
      // for justified text is "both".
      static const char* names[] = {"left", "center", "right", "both"};
      xmlNode* jc = m.w(ppr, "jc");
      xmlNewNsProp(jc, jc->ns, X("val"), X(names[static_cast<int>(*paragraph.justification)]));
    }
  }
  for (const auto& run : paragraph.runs) {
    xmlNode* r = m.w(p, "r");
    // Without this check, a run whose formatting sets nothing would get an empty rPr element.
    if (run.formatting && (run.formatting->bold || run.formatting->italic || run.formatting->underline ||
                           run.formatting->size || run.formatting->color)) {
      const auto& f = *run.formatting;
      xmlNode* rpr = m.w(r, "rPr");
      // The children follow the schema's sequence: b, i, color, sz, u. The "Cs" twins set the same
      // property for complex scripts such as Arabic, which Word formats separately.
      if (f.bold) {
        m.w(rpr, "b");
        m.w(rpr, "bCs");
      }
      if (f.italic) {
        m.w(rpr, "i");
        m.w(rpr, "iCs");
      }
      if (f.color) {
        xmlNode* c = m.w(rpr, "color");
        xmlNewNsProp(c, c->ns, X("val"), X(f.color->c_str()));
      }
      if (f.size) {
        // Written as given, and the format reads it in half-points: a value of 24 shows as 12 pt.
        const std::string v = std::to_string(*f.size);
        xmlNode* sz = m.w(rpr, "sz");
        xmlNewNsProp(sz, sz->ns, X("val"), X(v.c_str()));
        xmlNode* szcs = m.w(rpr, "szCs");
        xmlNewNsProp(szcs, szcs->ns, X("val"), X(v.c_str()));
      }
      if (f.underline) {
        xmlNode* u = m.w(rpr, "u");
        xmlNewNsProp(u, u->ns, X("val"), X("single"));
      }
    }
    // A run that only carries a picture gets no text element, while a run with neither text nor
    // picture still gets an empty one.
    if (!run.text.empty() || !run.picture) {
      std::string text;
      for (char ch : run.text) {
        // Line breaks are dropped, and so are the controls XML cannot hold.
        if (ch == '\t' || static_cast<unsigned char>(ch) >= 0x20) text += ch;
      }
      xmlNode* t = m.w(r, "t");
      // Takes raw text; libxml2 escapes characters such as & and < when the tree is written out.
      xmlNodeAddContentLen(t, X(text.c_str()), static_cast<int>(text.size()));
      // Without xml:space="preserve", readers may drop spaces at the ends of the text, and words
      // in neighbouring runs would join.
      xmlNodeSetSpacePreserve(t, 1);
    }
    if (run.picture) {
      const std::string id = m.add_image_part(run.picture->png);
      const int n = m.next_picture;
      // The fragment declares all its namespaces so that it parses by itself. The size appears
      // twice, as the space in the line and as the shape's own extent, and both must agree. It is
      // in EMU, 914400 to the inch.
      const std::string fragment = fmt::format(
          R"(<w:drawing xmlns:w="{}" xmlns:r="{}" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="{}" cy="{}"/><wp:docPr id="{}" name="Picture {}"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="0" name="image{}.png"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="{}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{}" cy="{}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>)",
          w_ns, r_ns, run.picture->width_emu, run.picture->height_emu, 1000 + n, n, n, id, run.picture->width_emu,
          run.picture->height_emu);
      auto parsed = parse_xml(fragment, "drawing");
      if (parsed) {
        // The parsed fragment belongs to its own document, so a deep copy made for the main
        // document is attached instead of the original node.
        xmlNode* copy = xmlDocCopyNode(xmlDocGetRootElement(parsed->get()), m.main.get(), 1);
        xmlAddChild(r, copy);
      }
    }
  }
  // Section properties must remain the body's last element, so a new paragraph goes before them.
  // Trailing white space is stepped over first, otherwise it would hide them.
  xmlNode* last = xmlGetLastChild(m.body);
  while (last != nullptr && last->type != XML_ELEMENT_NODE) last = last->prev;
  if (last != nullptr && is_element(last, w_ns, "sectPr")) {
    xmlAddPrevSibling(last, p);
  } else {
    xmlAddChild(m.body, p);
  }
}

// Packs the current state without changing it, so it can be called again after further edits.
// Parts keep their order, and those with no parsed tree are copied byte for byte.
std::expected<std::string, std::string> Document::build() const {
  std::vector<PackagePart> out;
  bool have_rels = false;
  for (const auto& p : impl_->parts) {
    if (p.name == impl_->main_name) {
      out.push_back({p.name, serialize_xml(impl_->main.get())});
    } else if (p.name == impl_->rels_name && impl_->rels) {
      out.push_back({p.name, serialize_xml(impl_->rels.get())});
      have_rels = true;
    } else if (p.name == "[Content_Types].xml" && impl_->content_types) {
      out.push_back({p.name, serialize_xml(impl_->content_types.get())});
    } else {
      out.push_back(p);
    }
  }
  // A package that came without a relationships part for the main document gets one at the end
  // once a picture has needed it.
  if (impl_->rels && !have_rels) out.push_back({impl_->rels_name, serialize_xml(impl_->rels.get())});
  return write_package(out);
}

// Reads width and height from the header alone, without decoding the image. Returns nothing if the
// data is too short or does not start as a PNG does.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view data) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  // 24 bytes cover the signature (8), the first chunk's length (4) and type (4), and then width
  // and height (4 each). The format requires IHDR to be the first chunk.
  if (data.size() < 24 || data.substr(0, 8) != signature || data.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Big-endian: the bytes 00 00 01 2C give 300. The cast to an unsigned byte keeps values from
    // 0x80 up from being sign-extended and spoiling the higher bits.
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<std::uint8_t>(data[at + k]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

}  // namespace tovan::computer_controller::docx
