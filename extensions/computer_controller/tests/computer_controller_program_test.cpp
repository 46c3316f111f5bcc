// `tovan mcp computercontroller` as a client meets it: the project's probe for tool lists
// and successful calls, a raw line driver for errors and refusals, documents made by
// other programs (libxlsxwriter) and opened by another (LibreOffice).

#include <xlsxwriter.h>

#include <cstdlib>
#include <fstream>

#include "pdf_builder.hpp"
#include "program_fixture.hpp"
#include "tovan/computer_controller/docx_document.hpp"
#include "tovan/computer_controller/tool_params.hpp"
#include "tovan/image/image_codecs.hpp"
#include "tovan/json/document.hpp"
#include "zip_package.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::computer_controller {
namespace {

using testing::deflate_bytes;
using testing::PdfBuilder;

// A file that can't be opened gives an empty string, so a comparison with expected bytes fails
// instead of stopping the test run.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed by
// the end of the statement.
void spit(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// An unreadable package and a missing part both give an empty string, in which a search for
// expected XML finds nothing.
std::string part_of(const std::filesystem::path& file, const std::string& name) {
  auto parts = read_package(slurp(file));
  if (!parts) return {};
  for (const auto& p : *parts) {
    if (p.name == name) return p.data;
  }
  return {};
}

// Runs the real program with its cache folder moved under the test's own root, so saved images can
// be checked and don't mix with the user's. Two drivers are offered: probe() goes through the
// project's client, and raw() writes protocol lines itself and sees error answers as they were
// sent.
class ComputerControllerProgram : public cli::testing::ProgramTest {
protected:
  std::filesystem::path cache() const { return root() / "xdg-cache"; }
  // Must match the folder the server derives from XDG_CACHE_HOME, since the tests build the
  // expected image paths from it.
  std::filesystem::path images() const { return cache() / "tovan" / "computer_controller" / "pdf_images"; }
  std::map<std::string, std::string> env() const { return {{"XDG_CACHE_HOME", cache().string()}}; }

  // The probe's results for a script of steps.
  Json probe(const Json& steps) {
    Json script = Json::object();
    script["steps"] = steps;
    const auto file = root() / "script.json";
    spit(file, script.dump());
    // The server command is passed as a single argument, and the probe starts it. One probe run
    // covers the whole script, so later steps see the files that earlier steps wrote.
    auto out = tovan({"mcp-probe", "--script", file.string(), tovan::program_under_test::path() + " mcp computercontroller"}, env());
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    auto report = json::parse(out.stdout_text);
    EXPECT_TRUE(report) << out.stdout_text;
    // An unreadable report has already failed the expectation above; a null value lets the caller
    // go on to its own checks.
    return report ? (*report)["results"] : Json();
  }
  static Json call(const std::string& tool, Json arguments) {
    Json step = Json::object();
    step["action"] = "callTool";
    step["name"] = tool;
    step["arguments"] = std::move(arguments);
    return step;
  }
  static std::string text_of(const Json& result) { return result["result"]["content"][0]["text"].get<std::string>(); }

  // Answers by request id, from JSON-RPC lines written straight to the server.
  std::map<int, Json> raw(const std::vector<Json>& calls) {
    std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    // Id 0 belongs to the initialize request, so the first call gets id 1 and answers[n] belongs
    // to the nth call.
    int id = 1;
    for (const auto& c : calls) {
      Json request = Json::object();
      request["jsonrpc"] = "2.0";
      request["id"] = id++;
      request["method"] = "tools/call";
      request["params"] = c;
      input += request.dump() + "\n";
    }
    auto out = tovan({"mcp", "computercontroller"}, env(), input);
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    std::map<int, Json> answers;
    std::size_t start = 0;
    while (start < out.stdout_text.size()) {
      auto end = out.stdout_text.find('\n', start);
      auto line = out.stdout_text.substr(start, end - start);
      // The last line may lack its newline; the position then moves to the end, so the loop stops
      // after that line.
      start = end == std::string::npos ? out.stdout_text.size() : end + 1;
      auto v = json::parse(line);
      EXPECT_TRUE(v) << "not a protocol line: " << line;
      // Messages without an id, such as notifications, are not answers to a request and are left
      // out.
      if (v && v->contains("id")) answers[(*v)["id"].get<int>()] = *v;
    }
    // One answer is expected for each call, plus one for initialize. The initialized notification
    // gets none.
    EXPECT_EQ(answers.size(), calls.size() + 1) << out.stdout_text;
    return answers;
  }
  // Builds only the params of a tools/call request; raw() adds the envelope and the id.
  static Json tool_call(const std::string& name, Json arguments) {
    Json p = Json::object();
    p["name"] = name;
    p["arguments"] = std::move(arguments);
    return p;
  }
};

TEST_F(ComputerControllerProgram, ListsThreeToolsWithTheirSchemasMemberForMember) {
  auto results = probe(Json::array({Json{{"action", "listTools"}}}));
  const Json& tools = results[0]["result"]["tools"];
  // This has to stop the test on failure, because the loop below indexes three tools.
  ASSERT_EQ(tools.size(), 3u) << results.dump();
  const std::pair<const char*, const Json*> expected[] = {
      {"docx_tool", &docx_tool_schema()}, {"pdf_tool", &pdf_tool_schema()}, {"xlsx_tool", &xlsx_tool_schema()}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tools[i]["name"], expected[i].first);
    // The serialized texts are compared, and the tools must also come in the expected order.
    EXPECT_EQ(tools[i]["inputSchema"].dump(), expected[i].second->dump()) << expected[i].first;
    EXPECT_TRUE(tools[i]["description"].get<std::string>().ends_with("\n        "));
  }
}

TEST_F(ComputerControllerProgram, ReadsPdfTextAndSavesFlateImagesRawPassingJpegsOver) {
  // An image of 100 by 50 pixels with three bytes each needs 15000 bytes. The pattern varies from
  // byte to byte, so shifted or shortened output would not compare equal.
  std::string pixels(15000, '\0');
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7);
  PdfBuilder b;
  // The numbers are reserved first because the page names its parent and the tree in turn names
  // the page.
  const int catalog = b.reserve(), tree = b.reserve();
  const int flate = b.add_stream("/Subtype /Image /Width 100 /Height 50 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                                 deflate_bytes(pixels));
  // Only the first bytes of a JPEG are needed, since the image is to be skipped because of its
  // filter.
  const int jpeg = b.add_stream("/Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /Filter /DCTDecode", "\xff\xd8\xff\xe0");
  const int content = b.add_stream("/Filter /FlateDecode", deflate_bytes("BT [(Hel) -20 (lo) -250 (World)] TJ (!) Tj ET"));
  // The same image object is listed under two names. In the second, #2F is an escaped slash, so
  // the name reads ../up and would lead out of the folder if it were used as a path.
  const int page = b.add(fmt::format("<< /Type /Page /Parent {} 0 R /Resources << /XObject << /Photo {} 0 R /Im0 {} 0 R /..#2Fup {} 0 R >> >> /Contents {} 0 R >>",
                                     tree, jpeg, flate, flate, content));
  b.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  b.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  const auto pdf = root() / "doc.pdf";
  spit(pdf, b.build(catalog));

  auto results = probe(Json::array({call("pdf_tool", {{"path", pdf.string()}, {"operation", "extract_text"}}),
                                     call("pdf_tool", {{"path", pdf.string()}, {"operation", "extract_images"}})}));
  ASSERT_EQ(results.size(), 2u);
  // Each shown string is followed by one space, whether the adjustment after it is -20 or -250, so
  // Hel and lo stay apart.
  EXPECT_EQ(text_of(results[0]), "Extracted text from PDF:\n\nPage 1:\nHel lo World ! \n");
  EXPECT_EQ(results[0]["result"]["isError"], false);
  const auto im0 = images() / fmt::format("page1_obj{}_Im0.png", flate);
  // The slash in the name has become an underscore, so the file stays in the image folder. The
  // object number is the same in both names; only the resource name tells them apart.
  const auto up = images() / fmt::format("page1_obj{}_.._up.png", flate);
  EXPECT_EQ(text_of(results[1]), fmt::format("Found 2 images:\nSaved image to: {} (100x50, 8 bits per component)\n"
                                             "Saved image to: {} (100x50, 8 bits per component)",
                                             im0.string(), up.string()));
  EXPECT_TRUE(slurp(im0) == pixels) << "the inflated samples, not a PNG stream";
  std::size_t files = 0;
  // Counting the files also catches an image that was saved but left out of the reply.
  for (auto it = std::filesystem::directory_iterator(images()); it != std::filesystem::directory_iterator(); ++it) ++files;
  EXPECT_EQ(files, 2u) << "the JPEG is passed over and no name leaves the image folder";
}

TEST_F(ComputerControllerProgram, WordDocumentsWrittenByUpdateDocReadBackAndOpenInLibreOffice) {
  // A missing LibreOffice fails the test instead of skipping it, so the conversion can't go
  // unchecked unnoticed.
  if (std::system("libreoffice --version > /dev/null 2>&1") != 0) GTEST_FAIL() << "libreoffice is not installed";
  const auto doc = root() / "report.docx";
  const auto img = root() / "dot.png";
  // Four by two pixels with four bytes each make the 32 samples.
  image::Picture pic{4, 2, std::vector<std::uint8_t>(32, 90)};
  auto png = image::encode_png(pic);
  spit(img, std::string(png->begin(), png->end()));
  const std::string path = doc.string();
  // The four steps share one document and depend on their order: the first creates it, the next
  // two append to it, and the last reads everything back.
  auto results = probe(Json::array(
      {call("docx_tool", {{"path", path}, {"operation", "update_doc"}, {"content", "Quarterly <Report> & more"},
                          {"params", {{"mode", "structured"}, {"level", "Heading1"}}}}),
       call("docx_tool", {{"path", path}, {"operation", "update_doc"}, {"content", "First line\n\n  Second line"},
                          {"params", {{"style", {{"bold", true}, {"size", 24}, {"alignment", "justified"}}}}}}),
       call("docx_tool", {{"path", path}, {"operation", "update_doc"}, {"content", "A dot"},
                          {"params", {{"mode", "add_image"}, {"image_path", img.string()}}}}),
       call("docx_tool", {{"path", path}, {"operation", "extract_text"}})}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(text_of(results[0]), "Successfully added structured content to " + path);
  EXPECT_EQ(text_of(results[1]), "Successfully wrote content to " + path);
  EXPECT_EQ(text_of(results[2]), "Successfully added image to " + path);
  // The angle brackets and the ampersand come back unescaped. The blank line between the two text
  // lines is gone, while the indent of the second is kept.
  EXPECT_EQ(text_of(results[3]),
            "Document Structure:\nHeading1: Quarterly <Report> & more\n\nFull Text:\nQuarterly <Report> & more\nFirst line\n  Second line\nA dot\n");
  // Sizes in the drawing are in EMU, 9525 to a pixel at 96 dpi: 4 pixels give 38100 and 2 give
  // 19050.
  EXPECT_NE(part_of(doc, "word/document.xml").find("cx=\"38100\" cy=\"19050\""), std::string::npos);

  const auto out_dir = root() / "converted";
  // HOME and the profile folder both point into the test root, so the conversion neither uses nor
  // alters the user's own profile. The timeout keeps a hanging LibreOffice from blocking the run.
  const std::string command = fmt::format(
      "cd '{}' && HOME='{}' timeout 120 libreoffice --headless -env:UserInstallation=file://{}/lo --convert-to pdf --outdir '{}' '{}' > /dev/null 2>&1",
      root().string(), root().string(), root().string(), out_dir.string(), path);
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto converted = out_dir / "report.pdf";
  ASSERT_TRUE(std::filesystem::exists(converted));
  // The size is a rough check that the converted file has real content; its text is not examined.
  EXPECT_GT(std::filesystem::file_size(converted), 1000u);
}

TEST_F(ComputerControllerProgram, WorkbooksFromAnotherWriterKeepTheirFormattingAfterUpdateCell) {
  const auto file = root() / "sales.xlsx";
  lxw_workbook* wb = workbook_new(file.string().c_str());
  // The format gives the cells a style index, which must still be on them after the update.
  lxw_format* money = workbook_add_format(wb);
  format_set_num_format(money, "#,##0.00");
  format_set_bg_color(money, LXW_COLOR_YELLOW);
  lxw_worksheet* sheet = workbook_add_worksheet(wb, "Sheet1");
  worksheet_write_string(sheet, 0, 0, "Region", nullptr);
  worksheet_write_string(sheet, 0, 1, "Total", nullptr);
  worksheet_write_string(sheet, 1, 0, "North", nullptr);
  // libxlsxwriter counts rows and columns from zero, so 1, 1 is cell B2. The tool counts from one
  // and reaches the same cell with row 2 and col 2.
  worksheet_write_number(sheet, 1, 1, 1234.5, money);
  // The last argument is the stored result, 1234.5 times 2. Cell B3 thus starts out with both a
  // formula and a value.
  worksheet_write_formula_num(sheet, 2, 1, "=B2*2", money, 2469);
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  // Taken before the updates, to be compared with the same part afterwards.
  const std::string styles = part_of(file, "xl/styles.xml");
  const std::string path = file.string();
  auto results = probe(Json::array(
      {call("xlsx_tool", {{"path", path}, {"operation", "update_cell"}, {"row", 2}, {"col", 2}, {"value", "99.25"}}),
       call("xlsx_tool", {{"path", path}, {"operation", "update_cell"}, {"row", 3}, {"col", 2}, {"value", "=B2"}}),
       call("xlsx_tool", {{"path", path}, {"operation", "get_range"}, {"range", "A1:B3"}}),
       call("xlsx_tool", {{"path", path}, {"operation", "find_text"}, {"search_text", "NORTH"}}),
       call("xlsx_tool", {{"path", path}, {"operation", "list_worksheets"}})}));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(text_of(results[0]), "Updated cell (2, 2) to '99.25' in worksheet 'Sheet1'");
  const std::string range = text_of(results[2]);
  EXPECT_NE(range.find("value: \"99.25\",\n                formula: None"), std::string::npos) << range;
  // B3 had a real formula. Writing =B2 replaces it with literal text, so the value shows the text
  // and the formula is gone.
  EXPECT_NE(range.find("value: \"=B2\",\n                formula: None"), std::string::npos) << range;
  // The search ignores letter case, and the match is given as row and column counted from one:
  // North was written at 1, 0 and is found at 2, 1.
  EXPECT_EQ(text_of(results[3]), "Found matches at: [\n    (\n        2,\n        1,\n    ),\n]");
  const std::string sheet_xml = part_of(file, "xl/worksheets/sheet1.xml");
  // The style index is still there, and a number carries no type attribute.
  EXPECT_NE(sheet_xml.find("<c r=\"B2\" s=\"1\"><v>99.25</v></c>"), std::string::npos) << sheet_xml;
  // The type follows the style because set_cell removes the old type and adds a new one at the end
  // of the attributes.
  EXPECT_NE(sheet_xml.find("<c r=\"B3\" s=\"1\" t=\"inlineStr\">"), std::string::npos) << sheet_xml;
  // Parts that were not edited must pass through a read and a write byte for byte.
  EXPECT_EQ(part_of(file, "xl/styles.xml"), styles);
  // This is the name temporary_path derives from sales.xlsx; it must not be left behind after a
  // successful save.
  EXPECT_FALSE(std::filesystem::exists(root() / "sales.xlsxtmp"));
}

TEST_F(ComputerControllerProgram, BadInputIsRefusedWithItsTextAndLeavesFilesUntouched) {
  const auto not_zip = root() / "letter.docx";
  spit(not_zip, "Dear reader");
  const auto not_book = root() / "table.xlsx";
  // A Word package under a spreadsheet name: the zip itself opens, so the refusal has to come from
  // the check for a workbook.
  spit(not_book, *docx::Document::create_default().build());
  PdfBuilder cycle;
  const int cat = cycle.reserve(), tree = cycle.reserve(), a = cycle.reserve(), c = cycle.reserve();
  // Two objects that consist only of a reference to each other. The page uses one of them as both
  // its contents and its resources, so following it never reaches a value.
  cycle.set(a, fmt::format("{} 0 R", c));
  cycle.set(c, fmt::format("{} 0 R", a));
  const int page = cycle.add(fmt::format("<< /Type /Page /Parent {} 0 R /Contents {} 0 R /Resources {} 0 R >>", tree, a, a));
  cycle.set(tree, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
  cycle.set(cat, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", tree));
  const auto loop = root() / "loop.pdf";
  spit(loop, cycle.build(cat));
  std::string broken = testing::pdf_with_pages({"BT (kept) Tj ET"});
  // The replacement has the same length, so the byte offsets in the rest of the file stay right
  // and only the table's keyword is damaged.
  broken.replace(broken.find("xref"), 4, "xraf");
  const auto bad_xref = root() / "bad_xref.pdf";
  spit(bad_xref, broken);
  const auto book = root() / "ok.xlsx";
  lxw_workbook* wb = workbook_new(book.string().c_str());
  worksheet_write_number(workbook_add_worksheet(wb, "Sheet1"), 0, 0, 1, nullptr);
  workbook_close(wb);
  // Kept so that the refused updates can be shown to have left the file as it was.
  const std::string book_bytes = slurp(book);

  // Twelve calls go to one server process, and the checks below number them from 1 in this order.
  // Since each must be answered, a refused call may not end the session for those after it.
  auto answers = raw({
      tool_call("Pdf_Tool", {{"path", "x"}, {"operation", "extract_text"}}),
      tool_call("pdf_tool", {{"path", "x"}}),
      tool_call("xlsx_tool", {{"path", "/nonexistent.xlsx"}, {"operation", "get_range"}}),
      tool_call("pdf_tool", {{"path", "/nonexistent.pdf"}, {"operation", "extract_text"}}),
      tool_call("docx_tool", {{"path", not_zip.string()}, {"operation", "update_doc"}, {"content", "x"}}),
      tool_call("xlsx_tool", {{"path", not_book.string()}, {"operation", "list_worksheets"}}),
      tool_call("xlsx_tool", {{"path", book.string()}, {"operation", "update_cell"}, {"row", 1048577}, {"col", 1}, {"value", "x"}}),
      tool_call("xlsx_tool", {{"path", book.string()}, {"operation", "update_cell"}, {"row", 4294967297LL}, {"col", 1}, {"value", "x"}}),
      tool_call("pdf_tool", {{"path", loop.string()}, {"operation", "extract_text"}}),
      tool_call("pdf_tool", {{"path", bad_xref.string()}, {"operation", "extract_text"}}),
      tool_call("docx_tool", {{"path", "x"}, {"operation", "update_doc"}, {"params", {{"width", -1}}}}),
      tool_call("pdf_tool", {{"path", loop.string()}, {"operation", "extract_images"}}),
  });
  // Failures arrive in two forms: as a protocol error with a code, read here, or as an ordinary
  // result marked isError, read through result_text.
  auto error = [&](int id) { return std::pair{answers[id]["error"]["code"].get<int>(), answers[id]["error"]["message"].get<std::string>()}; };
  auto result_text = [&](int id) { return answers[id]["result"]["content"][0]["text"].get<std::string>(); };
  // Tool names are matched with their letter case, so Pdf_Tool is unknown.
  EXPECT_EQ(error(1), (std::pair<int, std::string>{-32602, "tool not found"}));
  EXPECT_EQ(answers[2]["result"]["isError"], true);
  EXPECT_EQ(result_text(2), "failed to deserialize parameters: missing field `operation`");
  // The path of this call does not exist either, so the answer shows that the missing parameter is
  // noticed before the file is opened.
  EXPECT_EQ(error(3), (std::pair<int, std::string>{-32602, "Missing 'range' parameter"}));
  EXPECT_EQ(error(4), (std::pair<int, std::string>{-32603, "Failed to open PDF file: IO error"}));
  EXPECT_EQ(error(5).first, -32603);
  // Only the start is compared, because the rest carries the text of the underlying reader.
  EXPECT_TRUE(error(5).second.starts_with("Failed to parse DOCX file: ")) << error(5).second;
  EXPECT_EQ(slurp(not_zip), "Dear reader");
  EXPECT_EQ(error(6), (std::pair<int, std::string>{-32603, "Failed to read Excel file"}));
  EXPECT_EQ(error(7), (std::pair<int, std::string>{-32603, "Row must be between 1 and 1048576"}));
  // 4294967297 is 2 to the power of 32, plus 1. Cut down to 32 bits it would become row 1 and be
  // accepted, so the range must be checked on the full value.
  EXPECT_EQ(error(8), (std::pair<int, std::string>{-32603, "Row must be between 1 and 1048576"}));
  EXPECT_EQ(slurp(book), book_bytes);
  // Extracting text from the looping file succeeds with an empty page, while extracting images
  // from the same file, in call 12, is an error.
  EXPECT_EQ(result_text(9), "Extracted text from PDF:\n\nPage 1:\n\n") << "a reference cycle ends the page cleanly";
  EXPECT_EQ(result_text(10), "Extracted text from PDF:\n\nPage 1:\nkept \n") << "a broken table is rebuilt";
  EXPECT_EQ(answers[11]["result"]["isError"], true);
  // A value of the wrong type is reported the same way as a missing field: as a result marked
  // isError, not as a protocol error.
  EXPECT_EQ(result_text(11), "failed to deserialize parameters: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error(12), (std::pair<int, std::string>{-32002, "Failed to get resource reference: dereferencing object reached limit, may indicate a reference cycle"}));
}

TEST_F(ComputerControllerProgram, AnUncreatableCacheFolderIsLoggedNotPrinted) {
  std::filesystem::create_directories(cache() / "tovan");
  // A plain file now occupies the path where the server wants its folder, so creating the folder
  // must fail whatever the user's permissions are.
  spit(cache() / "tovan" / "computer_controller", "a file in the way");
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})"
      "\n";
  // Only initialize is sent. The server has to answer it and exit with code 0 although it has no
  // cache folder.
  auto out = tovan({"mcp", "computercontroller"}, env(), input);
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  auto answer = json::parse(out.stdout_text.substr(0, out.stdout_text.find('\n')));
  ASSERT_TRUE(answer) << out.stdout_text;
  EXPECT_EQ((*answer)["result"]["serverInfo"]["name"], "tovan-computercontroller");
  // Standard output carries the protocol, so a warning printed there would break the client's
  // reading of it.
  EXPECT_EQ(out.stdout_text.find("Warning"), std::string::npos);
  std::string logged;
  // The log is searched for under the test root without relying on a file name, and the contents
  // of all files found are joined.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root() / "state")) {
    if (entry.is_regular_file()) logged += slurp(entry.path());
  }
  // The quote before the path is expected with a backslash, since the log stores the message in
  // escaped form.
  EXPECT_NE(logged.find("Warning: Failed to create cache directory at \\\"" + (cache() / "tovan" / "computer_controller").string()),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace tovan::computer_controller
