#include "tovan/sqlite/text_column_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovan/os/temp_file.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::sqlite {
namespace {

// What a statement reads of the row: its text, or its error.
std::string read_by_statement(Connection& c, std::int64_t id) {
  auto stmt = c.prepare("SELECT v FROM t WHERE id = ?");
  EXPECT_TRUE(stmt && (*stmt)->bind(1, id));
  auto text = (*stmt)->scalar<std::string>();
  return text ? "text: " + *text : "error: " + text.error().message;
}

// Every value reads as a statement reads it, byte for byte, whether it lies in the row's
// page or across many overflow pages, in any order of rows through one reader; a row that
// is gone fails and the next read works again.
TEST(TextColumnReader, ReadsEachRowAsAStatementReadsIt) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  auto opened = Connection::open(folder->path() / "t.db", {});
  ASSERT_TRUE(opened) << opened.error().message;
  Connection& c = **opened;
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"));
  std::string big;
  for (int i = 0; big.size() < 300'000; ++i) big += "line " + std::to_string(i) + " \xC3\xA9\xE6\x97\xA5\n";
  const std::vector<std::string> values = {
      "", "short", std::string("nul\0inside\0", 11), big, big.substr(0, 4096), big + std::string(1, '\0'),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto insert = c.prepare("INSERT INTO t (id, v) VALUES (?, ?)");
    ASSERT_TRUE(insert && (*insert)->bind(1, static_cast<std::int64_t>(i + 1)) && (*insert)->bind(2, values[i]));
    ASSERT_TRUE((*insert)->execute());
  }
  ASSERT_TRUE(c.execute_batch("INSERT INTO t (id, v) VALUES (100, CAST(X'61C328' AS TEXT))"));

  TextColumnReader reader(c, "t", "v");
  std::string out = "left over";
  for (std::int64_t id : {4, 1, 2, 6, 3, 5, 4}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(reader.read(id, out));
    EXPECT_EQ(out, values[static_cast<std::size_t>(id - 1)]);
    EXPECT_EQ("text: " + out, read_by_statement(c, id));
  }
  const auto invalid = reader.read(100, out);
  ASSERT_FALSE(invalid);
  EXPECT_EQ("error: " + invalid.error().message, read_by_statement(c, 100));
  EXPECT_FALSE(reader.read(7, out));
  ASSERT_TRUE(reader.read(4, out));
  EXPECT_EQ(out, big);
}

}  // namespace
}  // namespace tovan::sqlite
