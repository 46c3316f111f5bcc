/*
 * Checks the scan that decides whether an error text is a refused model: a client-error status and
 * the word "model", in upper or lower case, must stand as separate words on one line.
 */
#include <string>

#include <gtest/gtest.h>

#include "../src/model_not_found_help.hpp"

namespace tovan::agent {
namespace {

TEST(ModelRefusal, AStatusAndTheModelOnOneLineInEitherOrder) {
  // A digit, letter or underscore touching the status spoils the match, as in "4040" or "404_",
  // and a carriage return ends a line just as a newline does.
  const std::pair<std::string, bool> cases[] = {
      {"HTTP 404: model gpt-x not found", true},
      {"The MODEL does not exist (400)", true},
      {"error 404 model", true},
      {"model 429", true},
      {"404model", false},
      {"model404", false},
      {"4040 model", false},
      {"x404 model", false},
      {"404_ model", false},
      {"404\nmodel", false},
      {"model\r403", false},
      {"500: model overloaded", false},
      {"404 not found", false},
      {"first line\nsecond: 404 Model", true},
      {"", false},
  };
  for (const auto& [text, refused] : cases) {
    EXPECT_EQ(mentions_model_refusal(text), refused) << text;
  }
}

// A long error text is scanned, not searched with a backtracking pattern that runs out of
// stack on it.
TEST(ModelRefusal, ALongErrorTextIsScannedWhole) {
  std::string text = "404 " + std::string(400000, 'x') + " model";
  EXPECT_TRUE(mentions_model_refusal(text));
  text = "404 " + std::string(400000, 'x');
  EXPECT_FALSE(mentions_model_refusal(text));
}

}  // namespace
}  // namespace tovan::agent
