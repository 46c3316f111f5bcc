// The checks under the configure dialogs' text inputs.

#include <gtest/gtest.h>

#include "tovan/configure/add_extension_dialog.hpp"
#include "tovan/configure/settings_dialogs.hpp"

namespace tovan::configure {
namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(c.check(c.text), c.message) << "'" << c.text << "'";
}

}  // namespace
}  // namespace tovan::configure
