/*
 * Runs pdf_tool on generated PDFs and compares the full text it returns, the image files it leaves
 * on disk and the codes and messages of its errors. The fixture writes each PDF into a temporary
 * folder and hands the tool a cache folder beneath it, which does not exist until the tool creates
 * it. Images are expected in pdf_images under that cache. The last test needs no files: it parses
 * a dictionary and asks directly which file ending it leads to.
 */
#include "tovan/computer_controller/pdf_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "pdf_builder.hpp"
#include "tovan/computer_controller/pdf_document.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::computer_controller {
namespace {

using testing::deflate_bytes;
using testing::PdfBuilder;

// Each test gets its own folder, so image counts and checks for missing folders are not disturbed
// by other tests.
class PdfToolTest : public ::testing::Test {
protected:
  PdfToolTest() : dir_(*os::TempFolder::create()) {}
  std::string write(const std::string& name, const std::string& bytes) {
    auto path = dir_.path() / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tool opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  ToolOutcome run(const std::string& path, PdfOperation op) { return pdf_tool(PdfToolParams{path, op}, cache()); }
  std::filesystem::path cache() const { return dir_.path() / "cache"; }
  std::filesystem::path images() const { return cache() / "pdf_images"; }
  std::size_t image_count() const {
    std::size_t n = 0;
    std::error_code ec;
    // A missing folder sets ec and the count stays 0, where the throwing constructor would abort
    // the test.
    for (auto it = std::filesystem::directory_iterator(images(), ec); !ec && it != std::filesystem::directory_iterator(); ++it) ++n;
    return n;
  }

private:
  os::TempFolder dir_;
};

TEST_F(PdfToolTest, TextOperatorsSpaceAsTheyShouldAndOtherOperatorsAreIgnored) {
  struct Case {
    const char* content;
    const char* text;
  };
  // Each shown string is followed by exactly one space, whatever the kerning number: -20 splits
  // "Hel lo" just as -250 does, and -100, -101 and -100.5 give the same result. The lone byte C3
  // is incomplete UTF-8 and leaves only the space. The quote operators, Td and a TJ without
  // operand add nothing.
  const Case cases[] = {
      {"BT (Hello) Tj ET", "Hello "},
      {"BT [(Hel) -20 (lo) -250 (World)] TJ ET", "Hel lo World "},
      {"BT [(A) -100 (B)] TJ ET", "A B "},
      {"BT [(A) -101 (B)] TJ ET", "A B "},
      {"BT [(A) -100.5 (B)] TJ ET", "A B "},
      {"BT <C3> Tj ET", " "},
      {"BT TJ (x) ' (y) \" ET", ""},
      {"BT 0 0 Td ET", ""},
  };
  for (const auto& c : cases) {
    auto out = run(write("t.pdf", testing::pdf_with_pages({c.content})), PdfOperation::extract_text);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, std::string("Extracted text from PDF:\n\nPage 1:\n") + c.text + "\n") << c.content;
  }
}

TEST_F(PdfToolTest, UnreadablePagesKeepTheirHeadingAndEmptyDocumentsSaySo) {
  PdfBuilder b;
  const int catalog = b.reserve(), tree = b.reserve();
  const int s1 = b.add_stream("", "BT (one) Tj ET");
  // Both pages use the same readable stream; only the array form of /Contents differs. The empty
  // first page is therefore due to the array and not to the text.
  const int array_page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /Contents [{} 0 R] >>", tree, s1));
  const int good_page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /Contents {} 0 R >>", tree, s1));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Count 2 >>", array_page, good_page));
  auto out = run(write("a.pdf", b.build(catalog)), PdfOperation::extract_text);
  ASSERT_TRUE(out);
  // The unreadable page still prints its heading and an empty line, so the numbering of later
  // pages stays true.
  EXPECT_EQ(*out, "Extracted text from PDF:\n\nPage 1:\n\nPage 2:\none \n");

  PdfBuilder e;
  const int c2 = e.reserve(), t2 = e.add("<< /Type /Pages /Kids [] /Count 0 >>");
  e.set(c2, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", t2));
  const auto empty = write("e.pdf", e.build(c2));
  EXPECT_EQ(*run(empty, PdfOperation::extract_text), "No text found in PDF");
  EXPECT_EQ(*run(empty, PdfOperation::extract_images), "No images found in PDF");
  // The image folder exists after the run even though no image was found.
  EXPECT_TRUE(std::filesystem::is_directory(images()));
}

TEST_F(PdfToolTest, MissingFileFailsBeforeAnyFolderIsMade) {
  for (auto op : {PdfOperation::extract_text, PdfOperation::extract_images}) {
    auto out = run("/nonexistent/x.pdf", op);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, -32603);
    EXPECT_EQ(out.error().message, "Failed to open PDF file: IO error");
  }
  // The cache folder is missing after both operations, so opening the document has to come before
  // any folder is created.
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(PdfToolTest, SavesDecodablePlainContentInStoredOrderAndPassesOverTheRest) {
  // The size is 100 x 50 pixels x 3 colour bytes = 15000. The repeating values 0 to 250 would
  // reveal shifted or cut output, which a constant fill would hide.
  std::string pixels(15000, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i % 251);
  PdfBuilder b;
  const int catalog = b.reserve(), tree = b.reserve();
  // The width of the raw image is a separate object, to be given by reference. The tool does not
  // follow it and reports a width of 0, hence "0x1" in the expected text.
  const int width = b.add("100");
  const int flate = b.add_stream("/Type /XObject /Subtype /Image /Width 100 /Height 50 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                                 deflate_bytes(pixels));
  const int jpeg = b.add_stream("/Subtype /Image /Width 2 /Height 2 /Filter /DCTDecode", "\xff\xd8\xff\xe0 not decoded");
  const int raw = b.add_stream(fmt::format("/Subtype /Image /Width {} 0 R /Height 1 /BitsPerComponent 8", width), "abc");
  const int form = b.add_stream("/Subtype /Form", "0 0 m");
  // This image inflates to 257 MiB, which the tool passes over without failing the whole run.
  const int bomb = b.add_stream("/Subtype /Image /Width 1 /Height 1 /Filter /FlateDecode /ColorSpace /DeviceGray",
                                deflate_bytes(std::string(std::size_t{257} << 20, '\0'), 1));
  // Zed stands before Im0 to show stored order, and both name the same object, which is saved once
  // under each name. The key a#2Fb decodes to "a/b", whose slash has to become "_" so that the
  // file stays inside the image folder.
  const std::string res = fmt::format("<< /XObject << /Zed {} 0 R /Im0 {} 0 R /J {} 0 R /F {} 0 R /B {} 0 R /a#2Fb {} 0 R >> >>", flate,
                                      flate, jpeg, form, bomb, raw);
  const int content = b.add_stream("", "q Q");
  const int p1 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /Resources {} /Contents {} 0 R >>", tree, res, content));
  // A page whose resources have no /XObject adds no images and is no error.
  const int p2 = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /Resources << /Font << >> >> /Contents {} 0 R >>", tree, content));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R {} 0 R] /Count 2 >>", p1, p2));
  auto out = run(write("img.pdf", b.build(catalog)), PdfOperation::extract_images);
  ASSERT_TRUE(out) << out.error().message;
  const auto f = [&](const std::string& name) { return (images() / name).string(); };
  EXPECT_EQ(*out, fmt::format("Found 3 images:\n"
                              "Saved image to: {} (100x50, 8 bits per component)\n"
                              "Saved image to: {} (100x50, 8 bits per component)\n"
                              "Saved image to: {} (0x1, 8 bits per component)",
                              f(fmt::format("page1_obj{}_Zed.png", flate)), f(fmt::format("page1_obj{}_Im0.png", flate)),
                              f(fmt::format("page1_obj{}_a_b.raw", raw))));
  std::ifstream saved(images() / fmt::format("page1_obj{}_Im0.png", flate), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The saved file holds the inflated samples byte for byte.
  EXPECT_EQ(bytes, pixels);
  // The JPEG, the form and the oversized image must not leave files behind either.
  EXPECT_EQ(image_count(), 3u);
}

TEST_F(PdfToolTest, StoppingFailuresCarryTheirCodes) {
  struct Case {
    const char* page_extra;
    int code;
    const char* message;
  };
  // Both missing objects are references that lead nowhere, but they carry different codes: -32002
  // for /Resources and -32603 for an entry of /XObject.
  const Case cases[] = {
      {"", -32603, "Failed to get Resources: missing required dictionary key \"Resources\""},
      {"/Resources 77 0 R", -32002, "Failed to get resource reference: object ID 77 0 not found"},
      {"/Resources 5", -32603, "Resources is neither dictionary nor reference"},
      {"/Resources << /XObject << /X 5 >> >>", -32603, "Failed to get XObject reference"},
      {"/Resources << /XObject << /X 88 0 R >> >>", -32603, "Failed to get XObject: object ID 88 0 not found"},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    const int catalog = b.reserve(), tree = b.reserve();
    const int page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R {} >>", tree, c.page_extra));
    b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
    // The tree node has its own /Resources, yet the first case still reports the key as missing,
    // so the tool looks only at the page's own dictionary.
    b.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 /Resources << >> >>", page));
    auto out = run(write("f.pdf", b.build(catalog)), PdfOperation::extract_images);
    ASSERT_FALSE(out) << c.page_extra;
    EXPECT_EQ(out.error().code, c.code) << c.page_extra;
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST(ImageFileExtension, FollowsTheFilterAndColourSpace) {
  struct Case {
    const char* dict;
    const char* ending;
  };
  // In an array the last filter decides: [/FlateDecode /DCTDecode] gives .jpg, while [/JPXDecode
  // /FlateDecode] gives .raw because no colour space is set. An empty array or a /Filter that is
  // not a name falls back to .raw.
  const Case cases[] = {
      {"<< >>", ".raw"},
      {"<< /Filter /DCTDecode >>", ".jpg"},
      {"<< /Filter /JPXDecode >>", ".jp2"},
      {"<< /Filter /JBIG2Decode >>", ".jbig2"},
      {"<< /Filter /CCITTFaxDecode >>", ".tiff"},
      {"<< /Filter /FlateDecode /ColorSpace /DeviceGray >>", ".png"},
      {"<< /Filter /FlateDecode /ColorSpace /DeviceCMYK >>", ".raw"},
      {"<< /Filter /FlateDecode /ColorSpace [/Indexed /DeviceRGB 1 <00>] >>", ".raw"},
      {"<< /Filter [/FlateDecode /DCTDecode] >>", ".jpg"},
      {"<< /Filter [/JPXDecode /FlateDecode] >>", ".raw"},
      {"<< /Filter [] >>", ".raw"},
      {"<< /Filter 3 >>", ".raw"},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    // The dictionary is stored as the root object only to have the parser build it; it need not be
    // a real catalog for the parse to succeed.
    const int catalog = b.add(c.dict);
    auto doc = pdf::Document::parse(b.build(catalog));
    ASSERT_TRUE(doc);
    auto obj = doc->get_object(pdf::ObjectId{static_cast<std::uint32_t>(catalog), 0});
    ASSERT_TRUE(obj);
    EXPECT_EQ(image_file_extension(*(*obj)->as_dictionary()), c.ending) << c.dict;
  }
}

}  // namespace
}  // namespace tovan::computer_controller
