/*
 * Reads a spreadsheet package into cell values and writes single cells back with little else in
 * the package touched. Workbook::read follows relationships from the package to the workbook and
 * on to its shared strings and sheets, filling Impl with two views: the raw parts, which build()
 * writes out, and the decoded sheets, which callers query. set_cell must change both, so it
 * reparses the sheet part, edits the tree, stores the new bytes and then updates the decoded cell.
 * It only flags the calculation chain for removal; build() does that later, on copies.
 */
#include "tovan/computer_controller/xlsx_workbook.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/computer_controller/xlsx_addressing.hpp"
#include "xml_part.hpp"
#include "zip_package.hpp"

namespace tovan::computer_controller::xlsx {

namespace {

constexpr const char* r_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// libxml2 strings are unsigned char. Only the pointer type changes, so the result lives no longer
// than the string passed in.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Spreadsheet parts come in more than one namespace; elements are matched by local name.
bool named(const xmlNode* n, const char* local) {
  // Whitespace and comments sit among an element's children as nodes of their own, so the node
  // type is checked before the name.
  return n != nullptr && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}
// Looks at direct children only and gives the first match. A null node gives null, so lookups can
// be nested without a check in between.
xmlNode* child(const xmlNode* n, const char* local) {
  for (xmlNode* c = n != nullptr ? n->children : nullptr; c != nullptr; c = c->next) {
    if (named(c, local)) return c;
  }
  return nullptr;
}
// Finds attributes without a namespace prefix only; the sheet's relationship id has one and is
// read through attribute() with r_ns.
std::optional<std::string> attr(const xmlNode* n, const char* name) { return attribute(n, nullptr, name); }

std::string folder_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The relationships of xl/workbook.xml are in xl/_rels/workbook.xml.rels; a part at the package
// root has them in _rels/ directly.
std::string rels_name_of(const std::string& part) {
  auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// A relationship target as a part name: absolute targets drop their slash, relative ones
// resolve against the source's folder.
std::string resolve(const std::string& source, const std::string& target) {
  // From xl/workbook.xml, the target worksheets/sheet1.xml becomes xl/worksheets/sheet1.xml, and
  // /xl/styles.xml becomes xl/styles.xml. The result has no leading slash, which is how part names
  // are stored and compared.
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : folder_of(source) + target;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    std::string seg = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (seg == "..") {
      // A target that climbs above the package root stays at the root: ../../a.xml from
      // xl/workbook.xml gives a.xml.
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The text of a shared string or inline string: its <t>, or its runs' <t> joined.
std::pair<std::string, bool> string_item(const xmlNode* si) {
  // A direct t element means plain text, and any runs beside it are ignored. The second member of
  // the pair tells whether the text came from formatted runs.
  if (xmlNode* t = child(si, "t")) return {node_text(t), false};
  std::string out;
  bool rich = false;
  for (xmlNode* r = si->children; r != nullptr; r = r->next) {
    // Only r elements count, so text held in other children, such as phonetic hints, stays out of
    // the result.
    if (!named(r, "r")) continue;
    rich = true;
    if (xmlNode* t = child(r, "t")) out += node_text(t);
  }
  return {out, rich};
}

std::optional<double> parse_double(std::string_view text) {
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  std::size_t skip = !text.empty() && text[0] == '+' ? 1 : 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + skip, text.data() + text.size(), v);
  // The number must fill the whole text. Empty text, a lone plus, 12abc and an out-of-range value
  // such as 1e999 give nothing.
  if (ec != std::errc() || ptr != text.data() + text.size() || skip == text.size()) return std::nullopt;
  return v;
}

// The float grammar update_cell accepts: sign, digits with an optional point (at least
// one digit), optional exponent; or inf, infinity, nan in any case.
bool reads_as_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The letters are lowered by hand for ASCII only, so the result does not depend on the locale.
  std::string rest;
  for (char c : s.substr(i)) rest += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  // Digits on both sides of the point are counted together, so 5. and .5 pass while a lone point
  // fails.
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    // An exponent mark needs digits after it: 1e5 passes, 1e and 1e+ do not.
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::string xml_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 99.25 is stored as 99.25. Such text is far shorter than the buffer.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, ptr);
}

// Decodes one c element by its t attribute, which defaults to a number. The formula is taken
// first, so a cell that has a formula but no stored value still reports it. A value that can't be
// decoded leaves the kind at none instead of failing the whole read.
std::expected<Cell, std::string> read_cell(const xmlNode* c, const std::vector<std::pair<std::string, bool>>& shared) {
  Cell cell;
  const std::string type = attr(c, "t").value_or("n");
  xmlNode* v = child(c, "v");
  if (xmlNode* f = child(c, "f")) cell.formula = node_text(f);
  if (type == "inlineStr") {
    if (xmlNode* is = child(c, "is")) {
      auto [text, rich] = string_item(is);
      cell.kind = rich ? Cell::Kind::rich_text : Cell::Kind::text;
      cell.text = std::move(text);
    }
    return cell;
  }
  if (v == nullptr) return cell;
  const std::string raw = node_text(v);
  if (type == "s") {
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
    // An index past the end of the shared table leaves the cell empty.
    if (ec != std::errc() || index >= shared.size()) return cell;
    cell.kind = shared[index].second ? Cell::Kind::rich_text : Cell::Kind::text;
    cell.text = shared[index].first;
  } else if (type == "str" || type == "d") {
    cell.kind = Cell::Kind::text;
    cell.text = raw;
  } else if (type == "b") {
    cell.kind = Cell::Kind::boolean;
    cell.boolean = raw == "1" || raw == "true";
  } else if (type == "e") {
    cell.kind = Cell::Kind::error;
    // This placeholder is mapped to #DATA!, one of the error texts that typed_value recognises.
    cell.text = raw == "#GETTING_DATA" ? "#DATA!" : raw;
  } else if (auto d = parse_double(raw)) {
    cell.kind = Cell::Kind::number;
    cell.number = *d;
  }
  return cell;
}

}  // namespace

std::string Cell::value_text() const {
  switch (kind) {
    case Kind::text:
    case Kind::rich_text:
    case Kind::error: return text;
    case Kind::number: return number_text(number);
    case Kind::boolean: return boolean ? "TRUE" : "FALSE";
    case Kind::none: break;
  }
  return {};
}

// Gives null for a position the sheet has no entry for. The pointer refers into the sheet's own
// cells, so a later set_cell on that position changes what it shows.
const Cell* Worksheet::cell(std::uint32_t row, std::uint32_t column) const {
  auto it = cells.find({row, column});
  return it == cells.end() ? nullptr : &it->second;
}

// Turns typed text into a cell by trying empty, boolean, error, number and then text. Booleans and
// errors match in any letter case. A formula is not recognised, so =B2 is stored as literal text.
Cell typed_value(const std::string& text) {
  Cell cell;
  const std::string upper = to_upper(text);
  static constexpr std::string_view errors[] = {"#DIV/0!", "#NAME?", "#N/A", "#NUM!", "#VALUE!", "#REF!", "#NULL!", "#DATA!"};
  if (upper.empty()) return cell;
  if (upper == "TRUE" || upper == "FALSE") {
    cell.kind = Cell::Kind::boolean;
    cell.boolean = upper == "TRUE";
    return cell;
  }
  for (auto e : errors) {
    if (upper == e) {
      cell.kind = Cell::Kind::error;
      cell.text = upper;
      return cell;
    }
  }
  // A bare nan stays text, while inf becomes a number. 1e999 has the shape of a float but does not
  // fit a double, so parse_double gives nothing and it falls through to text as well.
  if (upper != "NAN" && reads_as_float(text)) {
    if (auto d = parse_double(text)) {
      cell.kind = Cell::Kind::number;
      cell.number = *d;
      return cell;
    }
  }
  cell.kind = Cell::Kind::text;
  cell.text = text;
  return cell;
}

// Keeps the package bytes and the decoded sheets side by side. Each sheet names its part, and
// nothing after read adds or removes parts, so that lookup keeps succeeding.
struct Workbook::Impl {
  std::vector<PackagePart> parts;
  std::vector<Worksheet> sheets;
  std::string workbook_part;
  std::string calc_chain;  // its part name, when the workbook has one
  // Set by set_cell once a formula has been overwritten, and never cleared; build() acts on it.
  bool drop_calc_chain = false;

  // The pointer refers into the vector, so adding or removing parts would invalidate it. With
  // duplicate names the first part wins.
  PackagePart* part(const std::string& name) {
    for (auto& p : parts) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
};

// These members are defined here because destroying the unique_ptr needs the complete Impl. A
// moved-from Workbook holds no Impl, so it may only be assigned to or destroyed.
Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

std::expected<Workbook, std::string> Workbook::read(std::string_view package) {
  TOVAN_TRY(auto parts, read_package(package));
  auto impl = std::make_unique<Impl>();
  impl->parts = std::move(parts);
  // The usual location serves as a fallback when the package has no root relationships, or none
  // that names a main document.
  impl->workbook_part = "xl/workbook.xml";
  if (PackagePart* rels = impl->part("_rels/.rels")) {
    TOVAN_TRY(auto doc, parse_xml(rels->data, rels->name));
    for (xmlNode* c = xmlDocGetRootElement(doc.get())->children; c != nullptr; c = c->next) {
      // Types are matched by their ending because the address before it differs between the
      // standard's variants.
      if (named(c, "Relationship") && ends_with(attr(c, "Type").value_or(""), "/officeDocument")) {
        impl->workbook_part = resolve("", attr(c, "Target").value_or(""));
        break;
      }
    }
  }
  PackagePart* wb = impl->part(impl->workbook_part);
  if (wb == nullptr) return std::unexpected("no workbook part");
  TOVAN_TRY(auto wb_doc, parse_xml(wb->data, wb->name));
  // Another kind of Office package also has a main document, so the root element decides whether
  // this is a workbook.
  if (!named(xmlDocGetRootElement(wb_doc.get()), "workbook")) return std::unexpected("the main part is not a workbook");

  // The map is keyed by relationship id, which is how the sheet list refers to its parts. A
  // repeated id keeps the last entry.
  std::map<std::string, std::pair<std::string, std::string>> rels;  // id to (type, part)
  if (PackagePart* p = impl->part(rels_name_of(impl->workbook_part))) {
    TOVAN_TRY(auto doc, parse_xml(p->data, p->name));
    for (xmlNode* c = xmlDocGetRootElement(doc.get())->children; c != nullptr; c = c->next) {
      if (!named(c, "Relationship")) continue;
      rels[attr(c, "Id").value_or("")] = {attr(c, "Type").value_or(""),
                                          resolve(impl->workbook_part, attr(c, "Target").value_or(""))};
    }
  }
  // Shared strings must be loaded before the sheets, because cells refer to them by position. Only
  // si elements are added, so a string's index here equals the one the cells use.
  std::vector<std::pair<std::string, bool>> shared;
  for (const auto& [id, rel] : rels) {
    if (ends_with(rel.first, "/calcChain")) impl->calc_chain = rel.second;
    if (!ends_with(rel.first, "/sharedStrings")) continue;
    PackagePart* p = impl->part(rel.second);
    if (p == nullptr) continue;
    TOVAN_TRY(auto doc, parse_xml(p->data, p->name));
    for (xmlNode* si = xmlDocGetRootElement(doc.get())->children; si != nullptr; si = si->next) {
      if (named(si, "si")) shared.push_back(string_item(si));
    }
  }

  xmlNode* sheets = child(xmlDocGetRootElement(wb_doc.get()), "sheets");
  for (xmlNode* s = sheets != nullptr ? sheets->children : nullptr; s != nullptr; s = s->next) {
    if (!named(s, "sheet")) continue;
    auto id = attribute(s, r_ns, "id");
    if (!id) continue;
    auto rel = rels.find(*id);
    // Sheets of other types, such as chart sheets, have no cell grid and are left out of the list.
    if (rel == rels.end() || !ends_with(rel->second.first, "/worksheet")) continue;
    PackagePart* p = impl->part(rel->second.second);
    if (p == nullptr) return std::unexpected("missing worksheet part " + rel->second.second);
    Worksheet sheet;
    sheet.name = attr(s, "name").value_or("");
    sheet.part = p->name;
    TOVAN_TRY(auto doc, parse_xml(p->data, p->name));
    xmlNode* data = child(xmlDocGetRootElement(doc.get()), "sheetData");
    std::uint32_t row_number = 0;
    for (xmlNode* row = data != nullptr ? data->children : nullptr; row != nullptr; row = row->next) {
      if (!named(row, "row")) continue;
      // A row without a number follows the one before it. from_chars leaves r alone when it fails,
      // so an unreadable number gets the same default: after row 4 comes row 5.
      std::uint32_t r = row_number + 1;
      if (auto ra = attr(row, "r")) {
        std::from_chars(ra->data(), ra->data() + ra->size(), r);
      }
      row_number = r;
      std::uint32_t col = 0;
      for (xmlNode* c = row->children; c != nullptr; c = c->next) {
        if (!named(c, "c")) continue;
        // A cell without a usable reference sits one column after the previous cell. After C2, an
        // unmarked cell is read as D2.
        std::uint32_t cr = r, cc = col + 1;
        if (auto ref = attr(c, "r")) {
          auto parsed = parse_cell_reference(*ref);
          if (parsed && parsed->row > 0 && parsed->column > 0) {
            cr = parsed->row;
            cc = parsed->column;
          }
        }
        col = cc;
        TOVAN_TRY(auto cell, read_cell(c, shared));
        // Cells without a value count too, so a styled but empty cell extends the sheet's size.
        sheet.max_row = std::max(sheet.max_row, cr);
        sheet.max_column = std::max(sheet.max_column, cc);
        sheet.cells[{cr, cc}] = std::move(cell);
      }
    }
    impl->sheets.push_back(std::move(sheet));
  }
  return Workbook(std::move(impl));
}

const std::vector<Worksheet>& Workbook::worksheets() const { return impl_->sheets; }

// Replaces one cell's value and drops its formula. Rows and columns count from one. The edits are
// made on a freshly parsed tree, so a sheet that is not found or does not parse leaves the
// workbook as it was.
std::expected<void, std::string> Workbook::set_cell(const std::string& worksheet, std::uint32_t row,
                                                   std::uint32_t column, const Cell& value) {
  Worksheet* sheet = nullptr;
  for (auto& s : impl_->sheets) {
    if (s.name == worksheet) {
      sheet = &s;
      break;
    }
  }
  if (sheet == nullptr) return std::unexpected("Worksheet not found");
  PackagePart* p = impl_->part(sheet->part);
  TOVAN_TRY(auto doc, parse_xml(p->data, p->name));
  xmlNode* root = xmlDocGetRootElement(doc.get());
  xmlNode* data = child(root, "sheetData");
  if (data == nullptr) {
    data = xmlNewNode(root->ns, X("sheetData"));
    xmlAddChild(root, data);
  }
  const std::string ref = column_letters(column) + std::to_string(row);

  // The row, in row order.
  xmlNode* row_node = nullptr;
  xmlNode* before = nullptr;
  std::uint32_t seen = 0;
  // Rows are numbered as in read. The scan stops at the first higher row, and a new row goes in
  // front of it: with rows 1, 2 and 5, row 4 is placed before 5 and row 9 at the end.
  for (xmlNode* r = data->children; r != nullptr; r = r->next) {
    if (!named(r, "row")) continue;
    std::uint32_t n = seen + 1;
    if (auto ra = attr(r, "r")) std::from_chars(ra->data(), ra->data() + ra->size(), n);
    seen = n;
    if (n == row) {
      row_node = r;
      break;
    }
    if (n > row) {
      before = r;
      break;
    }
  }
  if (row_node == nullptr) {
    // The new element takes its parent's namespace; without it the row would not belong to the
    // spreadsheet vocabulary.
    row_node = xmlNewNode(data->ns, X("row"));
    xmlNewProp(row_node, X("r"), X(std::to_string(row).c_str()));
    if (before != nullptr) {
      xmlAddPrevSibling(before, row_node);
    } else {
      xmlAddChild(data, row_node);
    }
  }
  // A stale span hint would mislead readers about the row's extent.
  xmlUnsetProp(row_node, X("spans"));

  // The search for the cell repeats the scheme used for rows, since cells within a row are kept in
  // column order.
  xmlNode* cell_node = nullptr;
  before = nullptr;
  std::uint32_t col_seen = 0;
  for (xmlNode* c = row_node->children; c != nullptr; c = c->next) {
    if (!named(c, "c")) continue;
    std::uint32_t cc = col_seen + 1;
    if (auto r = attr(c, "r")) {
      if (auto parsed = parse_cell_reference(*r); parsed && parsed->column > 0) cc = parsed->column;
    }
    col_seen = cc;
    if (cc == column) {
      cell_node = c;
      break;
    }
    if (cc > column) {
      before = c;
      break;
    }
  }
  if (cell_node == nullptr) {
    cell_node = xmlNewNode(row_node->ns, X("c"));
    xmlNewProp(cell_node, X("r"), X(ref.c_str()));
    if (before != nullptr) {
      xmlAddPrevSibling(before, cell_node);
    } else {
      xmlAddChild(row_node, cell_node);
    }
  } else if (!attr(cell_node, "r")) {
    xmlNewProp(cell_node, X("r"), X(ref.c_str()));
  }

  bool had_formula = false;
  for (xmlNode* c = cell_node->children; c != nullptr;) {
    // The next sibling is fetched first because c may be freed below.
    xmlNode* next = c->next;
    if (named(c, "f")) had_formula = true;
    // Only the content is removed. The style attribute stays on the element, which is how the cell
    // keeps its formatting.
    if (named(c, "f") || named(c, "v") || named(c, "is")) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
  // An old type would change the meaning of the new value: with s left in place, 99.25 would be
  // taken for a shared string index.
  xmlUnsetProp(cell_node, X("t"));
  auto add_v = [&](const std::string& text) {
    xmlNode* v = xmlNewNode(cell_node->ns, X("v"));
    xmlNodeAddContentLen(v, X(text.c_str()), static_cast<int>(text.size()));
    xmlAddChild(cell_node, v);
  };
  switch (value.kind) {
    case Cell::Kind::none: break;
    case Cell::Kind::boolean:
      xmlNewProp(cell_node, X("t"), X("b"));
      add_v(value.boolean ? "1" : "0");
      break;
    case Cell::Kind::error:
      xmlNewProp(cell_node, X("t"), X("e"));
      add_v(value.text);
      break;
    case Cell::Kind::number: add_v(xml_number(value.number)); break;
    case Cell::Kind::text:
    case Cell::Kind::rich_text: {
      // Text goes inside the cell, so the shared strings part needs no change. Rich text is
      // written as one plain string, without its runs.
      xmlNewProp(cell_node, X("t"), X("inlineStr"));
      xmlNode* is = xmlNewNode(cell_node->ns, X("is"));
      xmlAddChild(cell_node, is);
      xmlNode* t = xmlNewNode(cell_node->ns, X("t"));
      std::string text;
      for (char ch : value.text) {
        // XML 1.0 can't hold the other control characters. The cast matters for UTF-8: where char
        // is signed, bytes from 0x80 up would be negative and get dropped.
        if (ch == '\t' || ch == '\n' || ch == '\r' || static_cast<unsigned char>(ch) >= 0x20) text += ch;
      }
      xmlNodeAddContentLen(t, X(text.c_str()), static_cast<int>(text.size()));
      // Without this mark, readers may trim blanks at the ends of the text.
      xmlNodeSetSpacePreserve(t, 1);
      xmlAddChild(is, t);
      break;
    }
  }

  // The extent only grows; emptying the outermost cell does not shrink it.
  sheet->max_row = std::max(sheet->max_row, row);
  sheet->max_column = std::max(sheet->max_column, column);
  if (xmlNode* dim = child(root, "dimension")) {
    const std::string extent = sheet->max_row == 1 && sheet->max_column == 1
                                   ? std::string("A1")
                                   : "A1:" + column_letters(sheet->max_column) + std::to_string(sheet->max_row);
    xmlSetProp(dim, X("ref"), X(extent.c_str()));
  }
  p->data = serialize_xml(doc.get());
  Cell stored = value;
  // Cell::formula is not written to the part, so the decoded copy must not claim one.
  stored.formula.clear();
  sheet->cells[{row, column}] = std::move(stored);
  // The calculation chain lists formula cells; one that lost its formula would make it
  // wrong, and readers rebuild a missing chain.
  if (had_formula && !impl_->calc_chain.empty()) impl_->drop_calc_chain = true;
  return {};
}

// Leaves the workbook itself unchanged, so it can be called again after further edits.
std::expected<std::string, std::string> Workbook::build() const {
  if (!impl_->drop_calc_chain) return write_package(impl_->parts);
  std::vector<PackagePart> out;
  const std::string wb_rels = rels_name_of(impl_->workbook_part);
  const std::string chain = impl_->calc_chain;
  for (const auto& p : impl_->parts) {
    if (p.name == chain) continue;
    if (p.name == wb_rels || p.name == "[Content_Types].xml") {
      TOVAN_TRY(auto doc, parse_xml(p.data, p.name));
      xmlNode* root = xmlDocGetRootElement(doc.get());
      for (xmlNode* c = root->children; c != nullptr;) {
        xmlNode* next = c->next;
        // The relationship and the content type entry must go together with the part, or they
        // would point at something no longer in the package. Part names there start with a slash,
        // so xl/calcChain.xml is looked for as /xl/calcChain.xml.
        const bool drop = (named(c, "Relationship") && ends_with(attr(c, "Type").value_or(""), "/calcChain")) ||
                          (named(c, "Override") && attr(c, "PartName").value_or("") == "/" + chain);
        if (drop) {
          xmlUnlinkNode(c);
          xmlFreeNode(c);
        }
        c = next;
      }
      out.push_back({p.name, serialize_xml(doc.get())});
      continue;
    }
    out.push_back(p);
  }
  return write_package(out);
}

// Keeps the folder and lengthens the extension: sales.xlsx becomes sales.xlsxtmp, and a name
// without an extension is treated as if it had xlsx.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path out = target;
  const std::string ext = target.has_extension() ? target.extension().string().substr(1) : std::string("xlsx");
  out.replace_extension(ext + "tmp");
  return out;
}

}  // namespace tovan::computer_controller::xlsx
