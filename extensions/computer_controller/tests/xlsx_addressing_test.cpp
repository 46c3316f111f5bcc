/*
 * Checks the text side of spreadsheet addressing and output: turning references such as "AA10"
 * into numbers, checking ranges against the grid, and printing numbers and cell values. Parsing
 * one reference accepts whatever fits 32 bits, and the worksheet limits come in only with ranges.
 */
#include "tovan/computer_controller/xlsx_addressing.hpp"

#include <gtest/gtest.h>

namespace tovan::computer_controller::xlsx {
namespace {

TEST(CellReference, ParsesAndRefusesAsSpecified) {
  struct Case {
    const char* text;
    std::uint32_t row, column;
    const char* error;
  };
  // Letters count in base 26 from A = 1, so AA is 26 + 1 = 27 and XFD is 24*676 + 6*26 + 4 =
  // 16384. MWLQKWU is the largest 32-bit column, and one letter further is refused. A reference
  // without letters gives column 0. Non-ASCII letters and digits are refused with the message of
  // the part they stand in.
  const Case cases[] = {
      {"A1", 1, 1, nullptr},
      {"a1", 1, 1, nullptr},
      {"XFD1048576", 1048576, 16384, nullptr},
      {"AA10", 10, 27, nullptr},
      {"A007", 7, 1, nullptr},
      {"12", 12, 0, nullptr},
      {"A4294967295", 4294967295u, 1, nullptr},
      {"MWLQKWU1", 1, 4294967295u, nullptr},
      {"1A", 0, 0, "Invalid cell reference format"},
      {"A1B", 0, 0, "Invalid cell reference format"},
      {"$A$1", 0, 0, "Invalid character in cell reference"},
      {" A1", 0, 0, "Invalid character in cell reference"},
      {"A-1", 0, 0, "Invalid character in cell reference"},
      {"Sheet1!A1", 0, 0, "Invalid character in cell reference"},
      {"", 0, 0, "Invalid row number"},
      {"AB", 0, 0, "Invalid row number"},
      {"A4294967296", 0, 0, "Invalid row number"},
      {"MWLQKWV1", 0, 0, "Column number out of range"},
      {"\xc3\x89" "1", 0, 0, "Invalid column letter"},
      {"A\xd9\xa3", 0, 0, "Invalid row number"},
  };
  for (const auto& c : cases) {
    auto r = parse_cell_reference(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->row, c.row) << c.text;
      EXPECT_EQ(r->column, c.column) << c.text;
    }
  }
}

TEST(RangeReference, ChecksInOrder) {
  struct Case {
    const char* text;
    const char* error;
  };
  // "A0:XFE1" breaks both limits and reports the row, which is checked first. "1:2" parses with
  // column 0 and fails only at the column limit. Ten columns by 10000 rows is exactly the allowed
  // 100000 cells; one more row makes 100010.
  const Case cases[] = {
      {"A1:B2", nullptr},
      {"b3:c5", nullptr},
      {"C3:C3", nullptr},
      {"A1:J10000", nullptr},
      {"A1", "Invalid range format. Expected format: 'A1:B10'"},
      {"A1:B2:C3", "Invalid range format. Expected format: 'A1:B10'"},
      {":", "Invalid row number"},
      {"A1:", "Invalid row number"},
      {"B2:A1", "Range start must not follow range end"},
      {"A0:XFE1", "Row must be between 1 and 1048576"},
      {"A1:XFE1", "Column must be between 1 and 16384"},
      {"1:2", "Column must be between 1 and 16384"},
      {"A1:J10001", "Range contains 100010 cells; maximum is 100000"},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
  auto r = parse_range("b3:c5");
  EXPECT_EQ(r->start_row, 3u);
  EXPECT_EQ(r->start_col, 2u);
  EXPECT_EQ(r->end_row, 5u);
  EXPECT_EQ(r->end_col, 3u);
}

TEST(CellText, NumbersAreShortestAndNeverInExponentForm) {
  EXPECT_EQ(number_text(3), "3");
  EXPECT_EQ(number_text(2.5), "2.5");
  // All 17 digits are needed to read back the same double, so shortest does not mean rounded.
  EXPECT_EQ(number_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(number_text(1e21), "1000000000000000000000");
  EXPECT_EQ(number_text(45000), "45000");
  EXPECT_EQ(number_text(-1.0 / 0.0), "-inf");
  EXPECT_EQ(number_text(0.0 / 0.0 * 0), "NaN");
}

TEST(PrettyForm, NestsAsTheModelReadsIt) {
  // Quotes and newlines inside a value are escaped, so a value cannot break the layout.
  EXPECT_EQ(pretty(CellValue{"a\"b\nc", std::nullopt}), "CellValue {\n    value: \"a\\\"b\\nc\",\n    formula: None,\n}");
  EXPECT_EQ(pretty(CellValue{"3", "SUM(A1:A2)"}),
            "CellValue {\n    value: \"3\",\n    formula: Some(\n        \"SUM(A1:A2)\",\n    ),\n}");
  EXPECT_EQ(pretty_pairs({}), "[]");
  EXPECT_EQ(pretty_texts({"x"}), "[\n    \"x\",\n]");
}

}  // namespace
}  // namespace tovan::computer_controller::xlsx
