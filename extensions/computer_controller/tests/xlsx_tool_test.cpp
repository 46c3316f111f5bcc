/*
 * Drives xlsx_tool against real workbooks written with libxlsxwriter, first reading them and then
 * changing single cells. Updates are checked twice: through the tool's own get_cell, and by
 * unpacking the file and comparing the parts inside, which shows what an update left alone. The
 * parameters use 1-based rows and columns, while the library that writes the test files counts
 * from 0. The last tests cover updates that must not touch the file and several threads writing to
 * one file.
 */
#include "tovan/computer_controller/xlsx_tool.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>

#include "tovan/computer_controller/xlsx_addressing.hpp"
#include "tovan/computer_controller/xlsx_workbook.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/mcp_builtin/quoted_text.hpp"
#include "zip_package.hpp"

namespace tovan::computer_controller {
namespace {

std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An empty result can mean an unreadable package, a missing part or an empty part.
std::string part_of(const std::string& file, const std::string& name) {
  auto parts = read_package(read_bytes(file));
  if (!parts) return {};
  for (const auto& p : *parts) {
    if (p.name == name) return p.data;
  }
  return {};
}

class XlsxToolTest : public ::testing::Test {
protected:
  XlsxToolTest() : dir_(*os::TempFolder::create()) {}
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Sheet1: A1 "name" (bold), C1 "value", A2 3, B2 =A2*2 (cached 6), D4 TRUE, C5 "Sheet1 note".
  // Data: only D20.
  std::string workbook() {
    const auto file = path("book.xlsx");
    // Each call writes book.xlsx again from scratch, so a test should call this once and keep the
    // path if it wants to see its own updates.
    lxw_workbook* wb = workbook_new(file.c_str());
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_worksheet* s1 = workbook_add_worksheet(wb, "Sheet1");
    worksheet_write_string(s1, 0, 0, "name", bold);
    worksheet_write_string(s1, 0, 2, "value", nullptr);
    worksheet_write_number(s1, 1, 0, 3, nullptr);
    // The library does not calculate formulas, so the result 6 is stored by hand. The tool shows
    // this stored value next to the formula.
    worksheet_write_formula_num(s1, 1, 1, "=A2*2", nullptr, 6);
    worksheet_write_boolean(s1, 3, 3, 1, nullptr);
    worksheet_write_string(s1, 4, 2, "Sheet1 note", nullptr);
    lxw_worksheet* s2 = workbook_add_worksheet(wb, "Data");
    worksheet_write_number(s2, 19, 3, 1.5, nullptr);
    // The file is written only on close, so a failure to create it shows up here.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return file;
  }
  ToolOutcome run(XlsxToolParams p) { return xlsx_tool(p); }
  // Sets just the path and operation; worksheet, row, col and the other parameters keep their
  // defaults, so a test adds only what it is about.
  XlsxToolParams op(const std::string& file, XlsxOperation o) {
    XlsxToolParams p;
    p.path = file;
    p.operation = o;
    return p;
  }

private:
  os::TempFolder dir_;
};

TEST_F(XlsxToolTest, ListsWorksheetsWithTheirGridExtent) {
  auto out = run(op(workbook(), XlsxOperation::list_worksheets));
  ASSERT_TRUE(out) << out.error().message;
  // The extent is counted from A1 to the last used row and column. Sheet1 gets 4 columns from D4
  // and 5 rows from C5, and Data gets 4 by 20 from its only cell, D20. The index starts at 0,
  // unlike rows and columns.
  EXPECT_EQ(*out,
            "[\n    WorksheetInfo {\n        name: \"Sheet1\",\n        index: 0,\n        column_count: 4,\n        row_count: 5,\n    },\n"
            "    WorksheetInfo {\n        name: \"Data\",\n        index: 1,\n        column_count: 4,\n        row_count: 20,\n    },\n]");
}

TEST_F(XlsxToolTest, ReadsColumnsRangesCellsAndSearches) {
  const auto file = workbook();
  // The first row is filled up to the full width of the sheet, so B1 and D1 appear as empty
  // strings and positions still match column numbers.
  EXPECT_EQ(*run(op(file, XlsxOperation::get_columns)), "[\n    \"name\",\n    \"\",\n    \"value\",\n    \"\",\n]");

  auto range = op(file, XlsxOperation::get_range);
  range.range = "A2:B2";
  EXPECT_EQ(*run(range),
            "RangeData {\n    start_row: 2,\n    end_row: 2,\n    start_col: 1,\n    end_col: 2,\n    values: [\n        [\n"
            "            CellValue {\n                value: \"3\",\n                formula: None,\n            },\n"
            "            CellValue {\n                value: \"6\",\n                formula: Some(\n                    \"A2*2\",\n                ),\n            },\n"
            "        ],\n    ],\n}");

  auto cell = op(file, XlsxOperation::get_cell);
  cell.row = 4;
  cell.col = 4;
  EXPECT_EQ(*run(cell), "CellValue {\n    value: \"TRUE\",\n    formula: None,\n}");
  cell.row = 0;
  EXPECT_EQ(run(cell).error().message, "Cell not found");
  // The value is 2^32 + 4. Cut to 32 bits it would be row 4 and wrongly find the TRUE in D4.
  cell.row = std::uint64_t{1} << 32 | 4;
  EXPECT_EQ(run(cell).error().message, "Cell not found") << "a row past 32 bits addresses no other row";

  auto find = op(file, XlsxOperation::find_text);
  find.search_text = "sheet";
  // Without case_sensitive the search ignores case, so "sheet" finds "Sheet1 note" in C5, given as
  // row 5, column 3.
  EXPECT_EQ(*run(find), "Found matches at: [\n    (\n        5,\n        3,\n    ),\n]");
  find.case_sensitive = true;
  EXPECT_EQ(*run(find), "Found matches at: []");
  find.search_text = "";
  // An empty search text matches cells that hold something, row by row: A1 and then C1, with the
  // empty B1 left out.
  EXPECT_TRUE(run(find)->starts_with("Found matches at: [\n    (\n        1,\n        1,\n    ),\n    (\n        1,\n        3,"))
      << *run(find);

  auto data = op(file, XlsxOperation::get_cell);
  data.worksheet = "Data";
  data.row = 20;
  data.col = 4;
  EXPECT_EQ(*run(data), "CellValue {\n    value: \"1.5\",\n    formula: None,\n}");
}

TEST_F(XlsxToolTest, MissingParametersComeBeforeTheFileIsRead) {
  struct Case {
    XlsxOperation op;
    std::optional<std::uint64_t> row, col;
    const char* message;
  };
  // The file does not exist, so any check made after opening it would give "Failed to read Excel
  // file" instead of these messages.
  const Case cases[] = {
      {XlsxOperation::get_range, {}, {}, "Missing 'range' parameter"},
      {XlsxOperation::find_text, {}, {}, "Missing 'search_text' parameter"},
      {XlsxOperation::update_cell, {}, 1, "Missing 'row' parameter"},
      {XlsxOperation::get_cell, 1, {}, "Missing 'col' parameter"},
      {XlsxOperation::update_cell, 1, 1, "Missing 'value' parameter"},
  };
  for (const auto& c : cases) {
    auto p = op(path("absent.xlsx"), c.op);
    p.row = c.row;
    p.col = c.col;
    auto out = run(p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, -32602);
    EXPECT_EQ(out.error().message, c.message);
  }
  auto absent = run(op(path("absent.xlsx"), XlsxOperation::list_worksheets));
  EXPECT_EQ(absent.error().message, "Failed to read Excel file");
  const auto not_book = path("doc.xlsx");
  std::ofstream(not_book) << "plain text";
  EXPECT_EQ(run(op(not_book, XlsxOperation::list_worksheets)).error().message, "Failed to read Excel file");
  auto missing_sheet = op(workbook(), XlsxOperation::get_columns);
  // Sheet names are compared with case, so "sheet1" does not find "Sheet1".
  missing_sheet.worksheet = "sheet1";
  EXPECT_EQ(run(missing_sheet).error().message, "Worksheet not found");
}

TEST_F(XlsxToolTest, UpdateCellTypesTheValueKeepsFormattingAndRewritesOnlyTheSheet) {
  const auto file = workbook();
  // Both parts are saved before the updates, so that later comparisons show whether an update
  // rewrote more than the one sheet.
  const std::string styles_before = part_of(file, "xl/styles.xml");
  const std::string data_before = part_of(file, "xl/worksheets/sheet2.xml");
  struct Case {
    const char* value;
    const char* reads;
  };
  // Each value goes into A1 over the previous one. "1e3", ".5" and "5." become numbers, "true" a
  // boolean and "#n/a" an error value. "nan", "inf" and "1,000" stay text, and "=SUM(A1)" is kept
  // as text too, since the cell reads back with no formula.
  const Case cases[] = {{"true", "TRUE"}, {"1e3", "1000"}, {"nan", "nan"}, {"#n/a", "#N/A"}, {"=SUM(A1)", "=SUM(A1)"},
                        {"", ""},         {".5", "0.5"},   {"5.", "5"},     {"1,000", "1,000"}, {"inf", "inf"}};
  for (const auto& c : cases) {
    auto up = op(file, XlsxOperation::update_cell);
    up.row = 1;
    up.col = 1;
    up.value = c.value;
    auto out = run(up);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, fmt::format("Updated cell (1, 1) to '{}' in worksheet 'Sheet1'", c.value));
    auto get = op(file, XlsxOperation::get_cell);
    get.row = 1;
    get.col = 1;
    EXPECT_EQ(*run(get), fmt::format("CellValue {{\n    value: {},\n    formula: None,\n}}", mcp_builtin::quoted_text(c.reads))) << c.value;
  }
  const std::string sheet = part_of(file, "xl/worksheets/sheet1.xml");
  // The style number has to survive ten rewrites of the cell, each with a possibly different type.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\""), std::string::npos) << "the cell keeps its bold style: " << sheet;
  EXPECT_EQ(part_of(file, "xl/styles.xml"), styles_before);
  EXPECT_EQ(part_of(file, "xl/worksheets/sheet2.xml"), data_before);
  EXPECT_FALSE(std::filesystem::exists(file + "tmp"));

  // B2 held a formula. Writing a plain value has to remove it as well, or the cell would show 7
  // beside the old formula.
  auto formula = op(file, XlsxOperation::update_cell);
  formula.row = 2;
  formula.col = 2;
  formula.value = "7";
  ASSERT_TRUE(run(formula));
  auto get = op(file, XlsxOperation::get_cell);
  get.row = 2;
  get.col = 2;
  EXPECT_EQ(*run(get), "CellValue {\n    value: \"7\",\n    formula: None,\n}");

  auto fresh = op(file, XlsxOperation::update_cell);
  // Row 30 and column 27 (AA30) lie outside the old extent, so the update has to create the row
  // and the cell, and the listed size grows to 27 by 30.
  fresh.row = 30;
  fresh.col = 27;
  fresh.value = "new";
  ASSERT_TRUE(run(fresh));
  auto list = run(op(file, XlsxOperation::list_worksheets));
  EXPECT_NE(list->find("column_count: 27,\n        row_count: 30,"), std::string::npos) << *list;
}

TEST_F(XlsxToolTest, RefusedUpdatesLeaveTheFileAsItWas) {
  const auto file = workbook();
  const std::string before = read_bytes(file);
  struct Case {
    std::optional<std::string> worksheet;
    std::uint64_t row, col;
    const char* message;
  };
  // Both grid limits are tried one step too far, and row 0 below the start. The last row is 2^32 +
  // 1, which would turn into the valid row 1 if it were cut to 32 bits before the check.
  const Case cases[] = {{std::nullopt, 1, 1, nullptr},
                        {std::string("Nope"), 1, 1, "Worksheet not found"},
                        {std::string("Sheet1"), 1048577, 1, "Row must be between 1 and 1048576"},
                        {std::string("Sheet1"), 1, 16385, "Column must be between 1 and 16384"},
                        {std::string("Sheet1"), 0, 1, "Row must be between 1 and 1048576"},
                        {std::string("Sheet1"), (std::uint64_t{1} << 32) + 1, 1, "Row must be between 1 and 1048576"}};
  for (const auto& c : cases) {
    if (c.message == nullptr) continue;
    auto up = op(file, XlsxOperation::update_cell);
    up.worksheet = c.worksheet;
    up.row = c.row;
    up.col = c.col;
    up.value = "x";
    auto out = run(up);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.message);
    // Comparing the raw bytes also catches a rewrite with equal content, since repacking can
    // change the file.
    EXPECT_EQ(read_bytes(file), before);
  }
  // Without a worksheet the update goes to "Sheet1", never to the first worksheet.
  const auto data_only = path("data.xlsx");
  lxw_workbook* wb = workbook_new(data_only.c_str());
  worksheet_write_number(workbook_add_worksheet(wb, "Data"), 0, 0, 1, nullptr);
  workbook_close(wb);
  const std::string data_bytes = read_bytes(data_only);
  auto up = op(data_only, XlsxOperation::update_cell);
  up.row = 1;
  up.col = 1;
  up.value = "2";
  EXPECT_EQ(run(up).error().message, "Worksheet not found");
  EXPECT_EQ(read_bytes(data_only), data_bytes);
  EXPECT_EQ(*run(op(data_only, XlsxOperation::save)), "File saved successfully.");
  // Reading without a worksheet does find the cell in Data, so the default for reads differs from
  // the one for updates.
  auto get = op(data_only, XlsxOperation::get_cell);
  get.row = 1;
  get.col = 1;
  EXPECT_EQ(*run(get), "CellValue {\n    value: \"1\",\n    formula: None,\n}");
}

TEST_F(XlsxToolTest, ConcurrentUpdatesOfOneFileAllLand) {
  const auto file = workbook();
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs. The
    // path is captured by reference, so it has to outlive the threads.
    writers.emplace_back([&, i] {
      auto up = op(file, XlsxOperation::update_cell);
      // Each thread writes its own cell, A10 to A17, but every update rewrites the shared file.
      // Without one update waiting for another, a writer could save an older copy and lose a row
      // that had already landed.
      up.row = 10 + static_cast<std::uint64_t>(i);
      up.col = 1;
      up.value = std::to_string(i);
      EXPECT_TRUE(run(up));
    });
  }
  // All writers must have finished before the range is read, as the check expects all eight values
  // at once.
  for (auto& t : writers) t.join();
  auto range = op(file, XlsxOperation::get_range);
  range.range = "A10:A17";
  auto out = run(range);
  ASSERT_TRUE(out);
  for (int i = 0; i < 8; ++i) EXPECT_NE(out->find(fmt::format("value: \"{}\"", i)), std::string::npos) << i;
}

}  // namespace
}  // namespace tovan::computer_controller
