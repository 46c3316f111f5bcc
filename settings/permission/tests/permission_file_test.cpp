/*
 * Checks permission file text in both directions: which texts parse into a table, which are
 * refused and with what message, and that a serialized table parses back equal. The inputs are
 * string literals and tables built in the tests.
 */
#include "tovan/permission/permission_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovan::permission {
namespace {

TEST(PermissionFile, ReadsValidFiles) {
  auto t = parse_permission_file(
      "user:\n"
      "  always_allow:\n    - dev__shell\n    - dev__read\n"
      "  ask_before: []\n"
      "  never_allow:\n"  // no value: an empty list
      "  comment: ignored\n"
      "smart_approve:\n  always_allow: []\n  ask_before: [x__y]\n  never_allow: []\n"
      "user:\n  always_allow: [later]\n  ask_before: []\n  never_allow: []\n");  // the later one wins
  ASSERT_TRUE(t.has_value()) << t.error();
  // Two entries from three category keys: a repeated category replaces the earlier one whole,
  // while a repeated field inside a category is refused in the next test.
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ(t->at("user"), (PermissionConfig{{"later"}, {}, {}}));
  EXPECT_EQ(t->at("smart_approve").ask_before, std::vector<std::string>{"x__y"});

  // A document that holds null or an empty map is an empty table; a text with no document at all
  // is an error.
  for (const char* empty : {"---\n", "--- ~\n", "{}\n"}) {
    auto e = parse_permission_file(empty);
    ASSERT_TRUE(e.has_value()) << empty << ": " << e.error();
    EXPECT_TRUE(e->empty());
  }
}

TEST(PermissionFile, RejectsCorruptFiles) {
  struct Case {
    const char* text;
    const char* names;  // a part the error must hold
  };
  const Case cases[] = {
      {"", "EOF"},
      {"# only a comment\n", "EOF"},
      {"user:\n  always_allow: []\n  ask_before: []\n", "missing field `never_allow`"},
      {"user:\n", "missing field `always_allow`"},
      {"user:\n  always_allow: []\n  always_allow: []\n  ask_before: []\n  never_allow: []\n",
       "duplicate field `always_allow`"},
      {"user: [a]\n", "expected struct PermissionConfig"},
      {"user: text\n", "expected struct PermissionConfig"},
      {"- a\n", "expected a map"},
      {"user:\n  always_allow: a\n  ask_before: []\n  never_allow: []\n", "expected a sequence"},
      {"user:\n  always_allow: [[a]]\n  ask_before: []\n  never_allow: []\n", "expected a string"},
      {"a: {}\n---\nb: {}\n", "more than one document"},
      {"user: {always_allow: [\n", ""},  // a syntax error
      {",", ""},  // the parser would yield empty documents without end
      {"!a,\n", ""},
      // A name that is not UTF-8 would be written back as other text.
      {"user:\n  always_allow: [\"dev__s\xe2\xd0\xce\"]\n  ask_before: []\n  never_allow: []\n", "not valid UTF-8"},
      {"user:\n  always_allow: [\"dev__s\x1b\"]\n  ask_before: []\n  never_allow: []\n", "control character"},
  };
  for (const auto& c : cases) {
    auto t = parse_permission_file(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_NE(t.error().find(c.names), std::string::npos) << c.text << " -> " << t.error();
  }
}

TEST(PermissionFile, WrittenTextReadsBackTheSameTable) {
  PermissionTable table;
  // Left unquoted, several of these names would read back as null, a boolean, a number, a comment
  // or a mapping, so the writer has to keep them as strings.
  table["user"] = PermissionConfig{{"null", "~", "", "true", "123", "- dash", "#hash", "a: b", "é__ü"}, {}, {"z"}};
  // A category with three empty lists must survive and not be dropped.
  table["smart_approve"] = PermissionConfig{};
  // List order and repeats must survive too: b, a, b may not be sorted or made unique.
  table["with space"] = PermissionConfig{{}, {"b", "a", "b"}, {}};
  auto text = serialize_permission_file(table);
  ASSERT_TRUE(text.has_value());
  auto back = parse_permission_file(*text);
  ASSERT_TRUE(back.has_value()) << back.error() << "\n" << *text;
  EXPECT_EQ(*back, table) << *text;

  auto empty = serialize_permission_file({});
  ASSERT_TRUE(empty.has_value());
  // Empty text would not do here, since the parser refuses it with an EOF error.
  EXPECT_EQ(*empty, "{}\n");
}

}  // namespace
}  // namespace tovan::permission
