/*
 * Exercises the PDF reader from the outside in: whole documents are parsed and their page map and
 * objects inspected, then content streams are split into operations, and lastly single stream
 * filters are run on small inputs. Most documents come from PdfBuilder, while the one with a
 * cross-reference stream is assembled by hand because the builder writes only classic tables.
 * Failures are compared by their exact text where callers can see it, so rewording an error in the
 * reader breaks these tests.
 */
#include "tovan/computer_controller/pdf_document.hpp"

#include <gtest/gtest.h>

#include "pdf_builder.hpp"
#include "tovan/computer_controller/pdf_filters.hpp"

namespace tovan::computer_controller::pdf {
namespace {

using testing::deflate_bytes;
using testing::PdfBuilder;

TEST(PdfDocument, ReadsPagesInTreeOrderThroughNestedNodes) {
  PdfBuilder b;
  const int catalog = b.reserve(), root = b.reserve(), inner = b.reserve();
  // The numbers are p1 = 4, p2 = 5 and p3 = 6, but the inner node lists p3 before p2. The expected
  // order 4, 6, 5 therefore comes only from walking /Kids depth first, not from sorting by object
  // number.
  const int p1 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R >>", root));
  const int p2 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R >>", inner));
  const int p3 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R >>", inner));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", root));
  b.set(root, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Count 3 >>", p1, inner));
  b.set(inner, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Count 2 >>", p3, p2));
  auto doc = Document::parse(b.build(catalog));
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::uint32_t> order;
  for (const auto& [n, id] : doc->pages()) order.push_back(id.number);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(p3),
                                               static_cast<std::uint32_t>(p2)}));
}

TEST(PdfDocument, ReferenceChainsStopAtTheHopLimitAndMissingObjectsNameTheirId) {
  PdfBuilder b;
  const int catalog = b.reserve();
  const int a = b.reserve(), c = b.reserve();
  // Objects 2 and 3 consist of nothing but a reference to each other, so following either one can
  // end only through the hop limit.
  b.set(a, fmt::format("{} 0 R", c));
  b.set(c, fmt::format("{} 0 R", a));
  b.set(catalog, "<< /Type /Catalog /Pages 99 0 R >>");
  auto doc = Document::parse(b.build(catalog));
  ASSERT_TRUE(doc) << doc.error();
  // A page tree that points at a missing object does not fail the parse; it leaves the page map
  // empty, and the error appears only when the object itself is asked for.
  EXPECT_TRUE(doc->pages().empty());
  auto cycle = doc->get_object(ObjectId{static_cast<std::uint32_t>(a), 0});
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), "dereferencing object reached limit, may indicate a reference cycle");
  auto missing = doc->get_object(ObjectId{99, 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "object ID 99 0 not found");
}

TEST(PdfDocument, DictionariesKeepStoredOrderAndTypedViewsNameBothKinds) {
  PdfBuilder b;
  const int catalog = b.add("<< /Type /Catalog /Zeta 1 /Alpha (x) /Mid [1 2] >>");
  auto doc = Document::parse(b.build(catalog));
  ASSERT_TRUE(doc) << doc.error();
  auto obj = doc->get_object(ObjectId{static_cast<std::uint32_t>(catalog), 0});
  ASSERT_TRUE(obj);
  const auto& entries = (*obj)->as_dictionary()->entries;
  ASSERT_EQ(entries.size(), 4u);
  // Index 0 is /Type. Zeta before Alpha shows that entries are kept as written; a sorted container
  // would swap them.
  EXPECT_EQ(entries[1].first, "Zeta");
  EXPECT_EQ(entries[2].first, "Alpha");
  EXPECT_EQ(view_stream(**obj).error(), "object has wrong type; expected type Stream but found type Dictionary");
  EXPECT_EQ(lookup(*(*obj)->as_dictionary(), "Resources").error(), "missing required dictionary key \"Resources\"");
}

TEST(PdfDocument, ReadsCrossReferenceStreamsAndObjectStreams) {
  // Objects 1 (catalog), 2 (pages) and 3 (page) live in object stream 5; 4 is the
  // content stream; 6 is the cross-reference stream.
  std::string out = "%PDF-1.7\n";
  const std::string content = "BT (Packed) Tj ET";
  const std::size_t off4 = out.size();
  out += fmt::format("4 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", content.size(), content);
  const std::string o1 = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string o2 = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string o3 = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << >> >>";
  const std::string body = o1 + " " + o2 + " " + o3;
  // The header holds pairs of object number and offset, counted from /First. Each offset skips the
  // single space that joins the bodies: o1 has 33 bytes and o2 has 41, so object 2 starts at 34
  // and object 3 at 33 + 41 + 2 = 76.
  const std::string header = fmt::format("1 0 2 {} 3 {} ", o1.size() + 1, o1.size() + o2.size() + 2);
  const std::string packed = deflate_bytes(header + body);
  const std::size_t off5 = out.size();
  out += fmt::format("5 0 obj\n<< /Type /ObjStm /N 3 /First {} /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                     header.size(), packed.size(), packed);
  const std::size_t off6 = out.size();
  // One table row in the layout of /W [1 4 2]: a type byte, four bytes and two bytes, both numbers
  // high byte first, so 7 bytes a row. Type 1 gives a file offset and a generation, type 2 the
  // number of the containing object stream and the index inside it, and type 0 a free object.
  auto entry = [](int type, std::uint32_t a, std::uint16_t b2) {
    std::string e;
    e += static_cast<char>(type);
    for (int s = 24; s >= 0; s -= 8) e += static_cast<char>((a >> s) & 0xff);
    e += static_cast<char>(b2 >> 8);
    e += static_cast<char>(b2 & 0xff);
    return e;
  };
  // Row order is the object number, from 0 to 6. Object 6 lists itself, which is why off6 has to
  // be taken before the table is built.
  std::string table = entry(0, 0, 65535) + entry(2, 5, 0) + entry(2, 5, 1) + entry(2, 5, 2) +
                      entry(1, static_cast<std::uint32_t>(off4), 0) + entry(1, static_cast<std::uint32_t>(off5), 0) +
                      entry(1, static_cast<std::uint32_t>(off6), 0);
  out += fmt::format("6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length {} >>\nstream\n{}\nendstream\nendobj\n",
                     table.size(), table);
  // There is no trailer keyword here: /Root and /Size are read from the dictionary of the
  // cross-reference stream, which startxref points to.
  out += fmt::format("startxref\n{}\n%%EOF\n", off6);
  auto doc = Document::parse(out);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->pages().size(), 1u);
  EXPECT_EQ(doc->pages().at(1).number, 3u);
  auto page = doc->get_object(ObjectId{3, 0});
  ASSERT_TRUE(page);
  EXPECT_NE((*page)->as_dictionary()->find("Contents"), nullptr);
}

TEST(PdfDocument, BrokenCrossReferenceTablesAreRebuiltFromTheObjects) {
  std::string file = testing::pdf_with_pages({"BT (Still here) Tj ET"});
  const auto at = file.rfind("startxref");
  // The offset lies far beyond the end of the file, while all objects stay intact, so the reader
  // can find the page only by scanning for them.
  file = file.substr(0, at) + "startxref\n999999\n%%EOF\n";
  auto doc = Document::parse(file);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->pages().size(), 1u);

  // With neither a table nor a catalog there is nothing to read.
  EXPECT_FALSE(Document::parse("%PDF-1.4\n1 0 obj\n<< /A 1 >>\nendobj\n"));
  EXPECT_FALSE(Document::parse("not a pdf"));
  // Forty bytes cover the 15-byte header, the 8 bytes of "1 0 obj" with its newline, and "<< /Type
  // /Catalog", so the catalog dictionary is never closed.
  EXPECT_FALSE(Document::parse(file.substr(0, 40)));
}

TEST(PdfDocument, LoadReportsIoErrorForAMissingFile) {
  auto doc = Document::load("/nonexistent/file.pdf");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "IO error");
}

TEST(PdfContent, DecodesOperationsAndStepsOverInlineImages) {
  // The image data holds bytes that are no valid content tokens, so the decoder has to skip from
  // ID to EI instead of parsing them.
  auto ops = decode_content("BT /F1 12 Tf [(A) -120 (B)] TJ BI /W 2 /H 1 ID \x01\xff EI (x) Tj ET");
  ASSERT_TRUE(ops) << ops.error();
  std::vector<std::string> names;
  for (const auto& op : *ops) names.push_back(op.op);
  EXPECT_EQ(names, (std::vector<std::string>{"BT", "Tf", "TJ", "BI", "Tj", "ET"}));
  // Operation 4 is the Tj after the image. Its single operand shows that nothing from the image
  // dictionary is left over for the next operator.
  EXPECT_EQ((*ops)[4].operands.size(), 1u);
  EXPECT_FALSE(decode_content("(unterminated Tj"));
  // A thousand unclosed arrays must come back as an error and not exhaust the stack.
  EXPECT_FALSE(decode_content(std::string(1000, '[')));
}

// Input and expected output are std::string because some cases hold zero bytes, where a C string
// would end early.
struct FilterCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(PdfFilters, DecodeEachSupportedFilter) {
  // "414>" has an odd digit count, so the last digit is padded with 0 and gives 0x41 0x40, "A@".
  // In the run-length case the byte 2 copies the next 3 bytes, 0xfe repeats z 257 - 254 = 3 times,
  // and 0x80 ends the data. Its literals are split so that the hex escapes do not swallow the
  // letters after them.
  const std::vector<FilterCase> cases{
      {"ASCIIHexDecode", "48 65 6C6c 6f>", "Hello"},
      {"ASCIIHexDecode", "414>", "A@"},
      {"ASCII85Decode", "87cURD]i,\"Ebo7~>", "Hello World"},
      {"ASCII85Decode", "z~>", std::string(4, '\0')},
      {"RunLengthDecode", std::string("\x02" "abc" "\xfe" "z" "\x80", 7), "abczzz"},
      {"LZWDecode", std::string("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9), "-----A---B"},
      {"FlateDecode", deflate_bytes("inflated"), "inflated"},
  };
  for (const auto& c : cases) {
    auto out = apply_filter(c.name, c.input, nullptr, 1 << 20);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.expected) << c.name;
  }
  // An image filter, corrupt deflate data and corrupt Brotli data each give an error, not empty or
  // partial output.
  EXPECT_FALSE(apply_filter("DCTDecode", "x", nullptr, 100));
  EXPECT_FALSE(apply_filter("FlateDecode", "not deflate data", nullptr, 100));
  EXPECT_FALSE(apply_filter("BrotliDecode", "\xff\xff\xff", nullptr, 100));
}

TEST(PdfFilters, PngPredictorIsUndoneAfterFlate) {
  // Two rows of three bytes: "Up" rows add the row above.
  const std::string rows = std::string("\x00\x01\x02\x03\x02\x01\x01\x01", 8);
  // Every row starts with a tag byte that names its own filter. Tag 0 leaves 1 2 3 as it is, and
  // tag 2 adds the row above: 1+1, 2+1, 3+1 gives 2 3 4. The tags are dropped, so 8 bytes become
  // 6.
  Dictionary parms;
  parms.entries.emplace_back("Predictor", Object{std::int64_t{12}});
  parms.entries.emplace_back("Columns", Object{std::int64_t{3}});
  auto out = apply_filter("FlateDecode", deflate_bytes(rows), &parms, 1 << 20);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, std::string("\x01\x02\x03\x02\x03\x04", 6));
}

TEST(PdfFilters, InflatedOutputStopsAtTheLimit) {
  // One mebibyte of zeros deflates to a small input, so the limit has to be applied to the output
  // while inflating.
  const std::string bomb = deflate_bytes(std::string(1 << 20, '\0'));
  auto out = apply_filter("FlateDecode", bomb, nullptr, 4096);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "decoded stream exceeds 4096 bytes");
  Stream unfiltered{Dictionary{}, "raw"};
  EXPECT_EQ(*decode_stream(unfiltered, 10), "raw");
  // A /Filter array with an element that is not a name counts as no filter at all. If /FlateDecode
  // were still applied, the bytes "raw" would not come back unchanged.
  Stream odd_array{Dictionary{{{"Filter", Object{Array{{Object{Name{"FlateDecode"}}, Object{std::int64_t{1}}}}}}}}, "raw"};
  EXPECT_EQ(*decode_stream(odd_array, 10), "raw");
}

}  // namespace
}  // namespace tovan::computer_controller::pdf
