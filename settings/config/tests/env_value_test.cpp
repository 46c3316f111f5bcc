/*
 * Checks how the text of an environment variable becomes a JSON value.
 */
#include "tovan/config/env_value.hpp"

#include <gtest/gtest.h>

namespace tovan::config::base {
namespace {

TEST(ParseEnvValue, TriesJsonThenWordsThenNumbersThenText) {
  struct Case {
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"42", "42"},
      {" -5 ", "-5"},
      {"1.5", "1.5"},
      {"1e3", "1000.0"},
      {"007", "7"},
      {"+5", "5"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"+1.5", "1.5"},
      {"true", "true"},
      {"TRUE", "true"},
      {" true ", "true"},
      {"False", "false"},
      {"null", "null"},
      {"\"123\"", "\"123\""},
      {"[1,\"a\"]", "[1,\"a\"]"},
      {"{\"a\":1}", "{\"a\":1}"},
      {"NaN", "\"NaN\""},
      {"inf", "\"inf\""},
      {"yes", "\"yes\""},
      {" abc ", "\" abc \""},
      {"", "\"\""},
      {"99999999999999999999x", "\"99999999999999999999x\""},
  };
  for (const auto& c : cases) {
    // Comparing dumps keeps types apart: 42 comes out bare, while NaN comes out in quotes because
    // it stays text. Blanks around a number are dropped (" -5 " gives -5), but text keeps them, as
    // " abc " shows.
    EXPECT_EQ(parse_env_value(c.text).dump(), c.json) << "text: [" << c.text << "]";
  }
}

}  // namespace
}  // namespace tovan::config::base
