// The checks under the configure dialogs' text inputs.

#include <gtest/gtest.h>

#include "tovan/configure/add_extension_dialog.hpp"
#include "tovan/configure/custom_providers_dialog.hpp"
#include "tovan/configure/settings_dialogs.hpp"

namespace tovan::configure {
namespace {

// Calls the dialogs' validators and list parsers directly, without a terminal. The validators
// share one signature, so a single table can pair each with a text and the exact message expected,
// where nullopt means accepted. The cases sit on both sides of each limit: 4294967295 turns fit in
// 32 bits and one more does not, and timeouts and refresh intervals end likewise at the 64-bit
// maximum. Strictness differs on purpose between fields: only the refresh interval allows blanks
// around its number.
TEST(InputChecks, AnswerWithTheirMessageOrAcceptTheText) {
  using Check = std::optional<std::string> (*)(std::string_view);
  struct Case {
    Check check;
    const char* text;
    std::optional<std::string> message;
  };
  const std::string turns = "Please enter a valid number";
  const std::string timeout = "Please enter a valid timeout";
  const Case cases[] = {
      {validate_max_turns, "25", std::nullopt},
      {validate_max_turns, "+25", std::nullopt},
      {validate_max_turns, "4294967295", std::nullopt},
      {validate_max_turns, "4294967296", turns},
      {validate_max_turns, "0", "Value must be at least 1"},
      {validate_max_turns, "+0", "Value must be at least 1"},
      {validate_max_turns, " 25", turns},
      {validate_max_turns, "25 ", turns},
      {validate_max_turns, "-1", turns},
      {validate_max_turns, "+", turns},
      {validate_max_turns, "abc", turns},
      {validate_extension_timeout, "+5", std::nullopt},
      {validate_extension_timeout, "18446744073709551615", std::nullopt},
      {validate_extension_timeout, "18446744073709551616", timeout},
      {validate_extension_timeout, "-5", timeout},
      {validate_extension_timeout, "5 ", timeout},
      {validate_extension_timeout, "2.5", timeout},
      {validate_extension_uri, "http://", std::nullopt},
      {validate_extension_uri, "https://host/mcp", std::nullopt},
      {validate_extension_uri, "", "Please enter a URI"},
      {validate_extension_uri, "HTTP://host", "URI should start with http:// or https://"},
      {validate_extension_uri, "ftp://host", "URI should start with http:// or https://"},
      {validate_api_url, "http://", std::nullopt},
      {validate_api_url, "https://api.example.com/v1", std::nullopt},
      {validate_api_url, "HTTPS://api.example.com", "URL must start with either http:// or https://"},
      {validate_api_url, " https://x", "URL must start with either http:// or https://"},
      {validate_refresh_interval, "0", std::nullopt},
      {validate_refresh_interval, " +60 ", std::nullopt},
      {validate_refresh_interval, "18446744073709551615", std::nullopt},
      {validate_refresh_interval, "18446744073709551616", "Please enter a whole number of seconds"},
      {validate_refresh_interval, "1.5", "Please enter a whole number of seconds"},
      {validate_refresh_interval, "+", "Please enter a whole number of seconds"},
      {validate_refresh_interval, "-1", "Please enter a whole number of seconds"},
  };
  // The quoted text in the failure output tells rows of the same validator apart and makes
  // surrounding blanks visible.
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.message) << "'" << c.text << "'";
}

// Repeats are kept because the same splitter serves command arguments, where both order and
// duplicates can matter.
TEST(InputChecks, CommaListsDropBlankPiecesAndKeepOrderAndRepeats) {
  using List = std::vector<std::string>;
  // Pieces are trimmed before the blank test, so the lone space between commas goes as well as the
  // empty pieces at the end.
  EXPECT_EQ(split_comma_list(" a, ,b ,,"), (List{"a", "b"}));
  EXPECT_EQ(split_comma_list(" --flag ,  value "), (List{"--flag", "value"}));
  EXPECT_EQ(split_comma_list("m,m"), (List{"m", "m"}));
  // Empty input gives an empty list, not a list holding one empty string.
  EXPECT_EQ(split_comma_list(""), List{});
  // The parser accepts the same leading blank and plus sign as its validator, so text that passed
  // the check can also be read.
  EXPECT_EQ(parse_refresh_interval(" +0"), 0u);
}

}  // namespace
}  // namespace tovan::configure
