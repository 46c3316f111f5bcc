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

}  // namespace
}  // namespace tovan::json
