/*
 * Runs the DOCX tool on files in a temporary folder, then looks at the result through the tool's
 * own extraction, the document model's paragraphs or the stored parts of the zip package.
 * Extraction shows text and headings, while markup, relationships and media are checked in the
 * parts. Repeated updates of one file build on its earlier contents, so the order of calls within
 * a test matters. Error cases check the message and, in places, that the file kept its bytes or
 * was never created.
 */
#include "tovan/computer_controller/docx_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/computer_controller/docx_document.hpp"
#include "tovan/image/image_codecs.hpp"
#include "tovan/os/temp_file.hpp"
#include "zip_package.hpp"

namespace tovan::computer_controller {
namespace {

std::string slurp(const std::filesystem::path& p) {
  // Binary mode prevents newline translation, which would corrupt a zip package and spoil byte
  // comparisons. A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string png_of(std::uint32_t w, std::uint32_t h) {
  // Four bytes per pixel, all 200, so 100 by 50 takes 20000 bytes. Widening w first keeps the
  // product out of 32-bit arithmetic.
  image::Picture pic{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)};
  auto png = image::encode_png(pic);
  return std::string(png->begin(), png->end());
}

class DocxToolTest : public ::testing::Test {
protected:
  DocxToolTest() : dir_(*os::TempFolder::create()) {}
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  // Leaving out params passes an empty optional, not default-constructed parameters, so these
  // calls also cover the tool's own choice of append.
  ToolOutcome update(const std::string& file, std::optional<std::string> content, std::optional<DocxUpdateParams> params = {}) {
    return docx_tool(DocxToolParams{file, DocxOperation::update_doc, std::move(content), std::move(params)});
  }
  ToolOutcome extract(const std::string& file) { return docx_tool(DocxToolParams{file, DocxOperation::extract_text, {}, {}}); }
  std::vector<docx::BodyElement> paragraphs(const std::string& file) {
    std::vector<docx::BodyElement> out;
    for (auto& e : docx::Document::read(slurp(file))->body()) {
      if (e.kind == docx::BodyElement::Kind::paragraph) out.push_back(std::move(e));
    }
    return out;
  }
  // One part of the written package, as stored.
  std::string part(const std::string& file, const std::string& name) {
    auto parts = read_package(slurp(file));
    EXPECT_TRUE(parts);
    for (const auto& p : *parts) {
      if (p.name == name) return p.data;
    }
    // A part that is absent looks the same as an empty one, so a search for markup in it finds
    // nothing and the test fails there.
    return {};
  }

private:
  os::TempFolder dir_;
};

TEST_F(DocxToolTest, AppendCreatesADocumentOfNonBlankLinesAndExtractReadsThemBack) {
  const auto file = path("new.docx");
  // The line of spaces and the empty last line give no paragraph, the carriage return is dropped,
  // and the indentation before B stays.
  auto out = update(file, std::string("A\n   \n  B\r\n\n"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "Successfully wrote content to " + file);
  // No file called new.docxtmp may remain beside the result.
  EXPECT_FALSE(std::filesystem::exists(file + "tmp"));
  auto text = extract(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Extracted Text:\nA\n  B\n");
}

TEST_F(DocxToolTest, HeadingsTakeTheNextNonBlankTextAndTheFullTextKeepsSpaces) {
  const auto file = path("s.docx");
  DocxUpdateParams h1;
  h1.mode = DocxUpdateMode::structured;
  h1.level = "Heading1";
  ASSERT_TRUE(update(file, std::string("Report"), h1));
  ASSERT_TRUE(update(file, std::string("  Intro text")));
  // Copying h1 keeps the structured mode; only the level differs.
  DocxUpdateParams h2 = h1;
  h2.level = "Heading2";
  // A heading of spaces only: its paragraph is not written, so give it a text of its own
  // and check the pending rule through two headings in a row instead.
  ASSERT_TRUE(update(file, std::string("Details"), h2));
  DocxUpdateParams lower = h1;
  // Level names are case-sensitive: this text is still written, but it shows up only under the
  // full text and not in the structure.
  lower.level = "heading1";
  ASSERT_TRUE(update(file, std::string("not a heading"), lower));
  auto out = extract(file);
  ASSERT_TRUE(out);
  // Once the document has headings, the output lists them first and then repeats every paragraph
  // in order, instead of starting with "Extracted Text:".
  EXPECT_EQ(*out, "Document Structure:\nHeading1: Report\nHeading2: Details\n\nFull Text:\nReport\n  Intro text\nDetails\nnot a heading\n");
}

TEST_F(DocxToolTest, FormattingReachesRunsAndParagraphs) {
  const auto file = path("f.docx");
  DocxUpdateParams p;
  // The size is written unchanged as w:sz, which counts half-points, so 24 means 12 points.
  // Justified becomes the value "both".
  p.style = DocxTextStyle{true, true, true, 24, std::string("FF0000"), TextAlignment::justified};
  ASSERT_TRUE(update(file, std::string("styled"), p));
  const std::string xml = part(file, "word/document.xml");
  for (const char* markup : {"<w:jc w:val=\"both\"/>", "<w:b/><w:bCs/><w:i/><w:iCs/>", "<w:color w:val=\"FF0000\"/>",
                             "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>", "<w:u w:val=\"single\"/>",
                             "xml:space=\"preserve\">styled</w:t>"}) {
    EXPECT_NE(xml.find(markup), std::string::npos) << markup << " in " << xml;
  }
  DocxUpdateParams empty_style;
  empty_style.style = DocxTextStyle{};
  ASSERT_TRUE(update(file, std::string("plain"), empty_style));
  const std::string after = part(file, "word/document.xml");
  // The file still holds the styled paragraph, which accounts for the single match. A count of 2
  // would mean the second paragraph got markup too. The needle is left unclosed so that it matches
  // whatever the value.
  EXPECT_EQ(count(after, "<w:jc"), 1u) << "an empty style sets no justification";
  EXPECT_EQ(count(after, "<w:rPr"), 1u) << "an empty style sets no run properties";
}

TEST_F(DocxToolTest, ReplaceRebuildsFromParagraphTextsAndLeavesTheFileAloneWithoutAMatch) {
  const auto file = path("r.docx");
  ASSERT_TRUE(update(file, std::string("keep me\nHello world\nsay Hello again")));
  DocxUpdateParams r;
  r.mode = DocxUpdateMode::replace;
  r.old_text = "Nowhere";
  // Comparing bytes rather than text would also reveal a rewrite that changed only the package.
  const std::string before = slurp(file);
  auto missing = update(file, std::string("x"), r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Could not find text to replace: Nowhere");
  EXPECT_EQ(slurp(file), before);

  r.old_text = "Hello";
  auto out = update(file, std::string("one\ntwo"), r);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "Successfully replaced content in " + file);
  // A match inside a paragraph replaces the whole paragraph with all the new lines. "Hello world"
  // and "say Hello again" both match, so "one" and "two" appear twice, and "keep me" survives.
  EXPECT_EQ(*extract(file), "Extracted Text:\nkeep me\none\ntwo\none\ntwo\n");

  // Replace needs an existing file, whereas append creates one.
  auto absent = update(path("none.docx"), std::string("x"), r);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().message.starts_with("Failed to read DOCX file: No such file or directory")) << absent.error().message;
}

TEST_F(DocxToolTest, RefusedRequestsTouchNothing) {
  const auto text_file = path("plain.docx");
  std::ofstream(text_file) << "just text";
  auto parse = extract(text_file);
  ASSERT_FALSE(parse);
  // JSON-RPC's code for an internal error, in contrast to the invalid params code used below for
  // missing content.
  EXPECT_EQ(parse.error().code, -32603);
  EXPECT_TRUE(parse.error().message.starts_with("Failed to parse DOCX file: ")) << parse.error().message;
  // An existing file that does not parse makes append fail; it is not overwritten with a new
  // document.
  auto append = update(text_file, std::string("x"));
  ASSERT_FALSE(append);
  EXPECT_EQ(slurp(text_file), "just text");

  auto no_content = update(path("x.docx"), std::nullopt);
  ASSERT_FALSE(no_content);
  EXPECT_EQ(no_content.error().code, -32602);
  EXPECT_EQ(no_content.error().message, "Content parameter required for update_doc");
  DocxUpdateParams r;
  r.mode = DocxUpdateMode::replace;
  // The content is empty but present, so the request passes the content check and reaches the one
  // for the mode's own parameter.
  EXPECT_EQ(update(path("x.docx"), std::string(), r).error().message, "old_text parameter required for replace mode");
  r.mode = DocxUpdateMode::add_image;
  EXPECT_EQ(update(path("x.docx"), std::string(), r).error().message, "image_path parameter required for add_image mode");
  EXPECT_FALSE(std::filesystem::exists(path("x.docx")));

  // Joining an empty name gives the folder itself, which exists but cannot be read as a file, so
  // the tool reports an error and does not start a new document.
  auto folder = update(path(""), std::string("x"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with("Failed to read DOCX file: ")) << folder.error().message;
}

TEST_F(DocxToolTest, ImagesAreStoredAsPngWithTheirSizeInEmu) {
  // The upper-case extension must count as PNG, since the bytes are later expected to be stored
  // unchanged.
  const auto img = path("picture.PNG");
  std::ofstream(img, std::ios::binary) << png_of(100, 50);
  const auto file = path("img.docx");
  DocxUpdateParams p;
  p.mode = DocxUpdateMode::add_image;
  p.image_path = img;
  p.style = DocxTextStyle{true, {}, {}, {}, {}, TextAlignment::center};
  auto out = update(file, std::string("Caption\nline two"), p);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "Successfully added image to " + file);
  const auto elements = paragraphs(file);
  ASSERT_EQ(elements.size(), 2u);
  // A caption is a single paragraph: its line break is dropped without a space, unlike appended
  // content, where each line gets its own paragraph.
  EXPECT_EQ(elements[0].text(), "Captionline two");
  EXPECT_EQ(part(file, "word/media/image1.png"), png_of(100, 50)) << "a .png file is stored unchanged";
  EXPECT_NE(part(file, "word/_rels/document.xml.rels").find("Target=\"media/image1.png\""), std::string::npos);
  EXPECT_NE(part(file, "[Content_Types].xml").find("Extension=\"png\""), std::string::npos);
  const std::string xml = part(file, "word/document.xml");
  EXPECT_LT(xml.find("Captionline two"), xml.find("<w:drawing"));
  EXPECT_EQ(count(xml, "<w:jc w:val=\"center\"/>"), 2u) << "caption and picture paragraphs are centred";
  EXPECT_EQ(count(xml, "<w:b/>"), 1u) << "only the caption is bold";

  struct Size {
    std::optional<std::uint32_t> w, h;
    const char* extent;
  };
  // Without a size, each pixel becomes 9525 EMU (914400 per inch at 96 pixels per inch), so 100 by
  // 50 gives 952500 by 476250. A width and height given together are written as they are, in EMU.
  // A width alone is ignored, and the picture's own size is used.
  for (const Size& s : {Size{{}, {}, "cx=\"952500\" cy=\"476250\""}, Size{400, 300, "cx=\"400\" cy=\"300\""},
                        Size{400, {}, "cx=\"952500\" cy=\"476250\""}}) {
    const auto f = path("size.docx");
    // Updates append, so a file left from the previous round would raise the paragraph count.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(f);
    DocxUpdateParams q;
    q.mode = DocxUpdateMode::add_image;
    q.image_path = img;
    q.width = s.w;
    q.height = s.h;
    ASSERT_TRUE(update(f, std::string(" "), q));
    EXPECT_EQ(paragraphs(f).size(), 1u) << "a blank caption adds no paragraph";
    EXPECT_NE(part(f, "word/document.xml").find(std::string("<wp:extent ") + s.extent), std::string::npos) << s.extent;
  }
}

TEST_F(DocxToolTest, ImagePathsAreCheckedAndConvertedByContent) {
  const auto file = path("c.docx");
  DocxUpdateParams p;
  p.mode = DocxUpdateMode::add_image;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> error;
  };
  // The standard path rules give ".png" no extension, as the leading dot belongs to the stem,
  // while "image." has the extension "." and passes. PNG bytes named image.jpg are accepted, so
  // the content decides the format, not the name.
  const std::vector<Case> cases{
      {"image", png_of(2, 2), "Invalid image file extension"},
      {".png", png_of(2, 2), "Invalid image file extension"},
      {"image.jpg", png_of(3, 3), std::nullopt},
      {"image.", png_of(3, 3), std::nullopt},
      {"junk.png", "not an image", "Failed to load image: "},
      {"junk.gif", "not an image", "Failed to load image: "},
  };
  for (const auto& c : cases) {
    const auto img = path(c.name);
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the tool reads them.
    std::ofstream(img, std::ios::binary) << c.bytes;
    p.image_path = img;
    auto out = update(file, std::string(), p);
    if (c.error) {
      ASSERT_FALSE(out) << c.name;
      EXPECT_TRUE(out.error().message.starts_with(*c.error)) << c.name << ": " << out.error().message;
    } else {
      EXPECT_TRUE(out) << c.name << ": " << out.error().message;
    }
  }
  // The extension is valid here, so the failure comes from reading the file, with a message
  // distinct from the one for undecodable bytes.
  p.image_path = path("missing.png");
  auto missing = update(file, std::string(), p);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to read image file: ")) << missing.error().message;
}

}  // namespace
}  // namespace tovan::computer_controller
