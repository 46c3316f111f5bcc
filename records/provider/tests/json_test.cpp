#include "tovan/provider/json.hpp"
#include "tovan/provider/compact_taken.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovan::provider {
namespace {

// The compact text is the library's own writing of the value, whatever the value holds:
// escapes, bytes that are not UTF-8, numbers at their longest, nesting, binary data.
TEST(CompactText, IsTheValuesOwnTextWithInvalidBytesReplaced) {
  const std::string long_text(300'000, 'x');
  const Json values[] = {
      Json(nullptr),
      Json(true),
      Json(-9223372036854775807LL - 1),
      Json(18446744073709551615ULL),
      Json(-1.2345678901234567e-308),
      Json(0.1),
      Json("quote \" backslash \\ newline \n tab \t bell \x07 nul-free \x1f"),
      Json(std::string("\b \f \r \x00 \x10 \x7f end", 15)),
      Json("caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"),
      Json("cut \xc3 and stray \x80\xbf and \xff"),
      Json::parse(R"({"a":[1,2.5,{"b":null,"c":"d"}],"e":{},"f":[]})"),
      Json::binary({1, 2, 255}, 7),
      Json{{"messages", Json::array({Json{{"role", "user"}, {"content", long_text}}})}},
      Json{{"k\x01\xfe", Json::array({"\x7f", 42, false})}},
  };
  for (const Json& value : values) {
    const std::string expected = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(compact(value), expected);
    // A value given up is written the same, and is left empty.
    Json given = value;
    EXPECT_EQ(compact_taken(std::move(given)), expected);
    EXPECT_TRUE(given.is_null());
  }
}

}  // namespace
}  // namespace tovan::provider
