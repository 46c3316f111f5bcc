#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tovan/json/sized_dump.hpp"

namespace tovan::json {
namespace {

// The sized text is the library's own, and the bound holds it: a value of every
// kind, escapes, invalid UTF-8 and numbers at their longest.
TEST(SizedDump, SameTextAsTheLibrary) {
  Json value = Json::parse(R"({"a":[1,-2,3.5,1e300,-1.2345678901234567e-300,true,null,{}],"k\"ey":"v\\al\u0001ue"})");
  value["long"] = std::string(100000, 'x') + "\n\t\x01" + "é" + "\xff\xfe";
  value["u"] = std::numeric_limits<std::uint64_t>::max();
  value["i"] = std::numeric_limits<std::int64_t>::min();
  value["bin"] = Json::binary({1, 2, 3});
  for (const Json& v : {value, Json("just \xc3 text"), Json(0.1), Json::array()}) {
    const std::string text = sized_dump(v);
    EXPECT_EQ(text, v.dump(-1, ' ', false, Json::error_handler_t::replace));
    EXPECT_GE(compact_bound(v), text.size());
  }
}

// A quoted text's bound is its size when the text is valid UTF-8 (a long prompt reserves
// what it takes), and holds it otherwise.
TEST(SizedDump, QuotedBound) {
  const std::string lines = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "a line of text\n";
    return s;
  }();
  for (const std::string& text : {std::string(), std::string("plain"), std::string("a\nb\tc\rd\be\f"),
                                 std::string("\x01\x1f\x7f", 3), std::string("q\"b\\"), std::string("\xc3\xa9\xe2\x82\xac"),
                                 std::string("\0", 1), lines,
                                 std::string(37, 'x') + "\"" + std::string(5, 'y') + "\\\x1b" + std::string(13, 'z')}) {
    EXPECT_EQ(quoted_bound(text), Json(text).dump().size()) << text.substr(0, 20);
  }
  for (const char* invalid : {"\xff\n", "just \xc3 text\x01", "\xe2\x82\t",
                              "twenty bytes of text\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xffnine more"}) {
    EXPECT_GE(quoted_bound(invalid), Json(invalid).dump(-1, ' ', false, Json::error_handler_t::replace).size()) << invalid;
  }
}

}  // namespace
}  // namespace tovan::json
