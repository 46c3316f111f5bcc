/*
 * Feeds typed lines to the line-based dialogs and checks the value each one returns, along with
 * some of the text left in `err`. The fixture supplies the input and the captured output, and one
 * set of prompts serves all calls of a test. Several calls may read from the same typed text, so
 * each must consume just its own lines.
 */
#include "tovan/configure/dialog_prompts.hpp"

#include <gtest/gtest.h>

#include "dialog_test_support.hpp"

namespace tovan::configure {
namespace {

class LineDialogs : public testing::DialogFixture {
protected:
  std::unique_ptr<DialogPrompts> prompts = line_dialog_prompts();
  const std::vector<ChoiceItem> providers = {
      {"openai", "OpenAI", "GPT models"}, {"anthropic", "Anthropic", ""}, {"ollama", "Ollama", "local"}};
};

TEST_F(LineDialogs, SelectAnswersWithTheChosenValue) {
  struct Case {
    std::string typed;
    std::optional<std::string> initial;
    bool filter;
    std::string value;
  };
  // An empty line takes the initial value, or the first row when there is none or it is unknown.
  // In "9\nx\n3\n" the 9 is out of range and x is no number, so both are passed over and 3 picks
  // ollama. After "zzz" no row is left for the empty line to choose; "olla" then narrows the list
  // to one row, which the last empty line takes.
  const std::vector<Case> cases = {
      {"\n", std::nullopt, false, "openai"},
      {"\n", "ollama", false, "ollama"},
      {"\n", "no-such-value", false, "openai"},
      {"2\n", "ollama", false, "anthropic"},
      {"9\nx\n3\n", std::nullopt, false, "ollama"},
      // A search narrows the list; numbers then count in what is shown.
      {"anthro\n1\n", std::nullopt, true, "anthropic"},
      {"zzz\n\nolla\n\n", std::nullopt, true, "ollama"},
  };
  for (const auto& c : cases) {
    type(c.typed);
    auto got = prompts->select({.title = "Which provider?", .items = providers, .initial = c.initial, .filter = c.filter});
    ASSERT_TRUE(got) << c.typed << ": " << got.error().message();
    EXPECT_EQ(*got, c.value) << c.typed;
  }
  EXPECT_NE(err.str().find("No items\n"), std::string::npos);
}

TEST_F(LineDialogs, AnEmptyListOrTheEndOfInputFails) {
  // With no input at all, an empty list still gives its own error and not an interruption, and
  // nothing is printed before it.
  type("");
  auto empty = prompts->select({.title = "Nothing", .items = {}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "No items added to the list");
  EXPECT_EQ(err.str(), "");
  auto none = prompts->multi_select({.title = "Nothing", .items = {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No items added to the list");

  // The list has rows now, so the end of input is what fails the call, and it is reported as an
  // interruption.
  auto cancelled = prompts->select({.title = "Which?", .items = providers});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is_interrupted(cancelled.error()));
  EXPECT_EQ(cancelled.error().message(), "operation interrupted");
  EXPECT_FALSE(prompts->text({.title = "Name"}));
  EXPECT_FALSE(prompts->confirm("Sure?"));
}

TEST_F(LineDialogs, MultiSelectTogglesAndKeepsListOrder) {
  // Starting from anthropic and ollama, 3 turns ollama off and 1 turns openai on; the empty line
  // accepts. The answer follows the list, not the order typed.
  type("3 1\n\n");
  auto got = prompts->multi_select({.title = "Which?", .items = providers, .initial = {"anthropic", "ollama"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"openai", "anthropic"}));

  // Choosing nothing is a valid answer here: an empty vector, not an error.
  type("\n");
  auto nothing = prompts->multi_select({.title = "Which?", .items = providers});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST_F(LineDialogs, TextInputHonoursDefaultRequiredAndValidator) {
  // The first empty line is refused because an answer is required by default. The second line
  // comes back with its outer spaces kept.
  type("\n  my name \n");
  auto name = prompts->text({.title = "Name"});
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "  my name ");
  EXPECT_NE(err.str().find("Input required\n"), std::string::npos);

  err.str("");
  type("\n");
  // An empty default differs from no default: it lets an empty line through although an answer is
  // required.
  auto empty_default = prompts->text({.title = "Path", .default_answer = ""});
  ASSERT_TRUE(empty_default);
  EXPECT_EQ(*empty_default, "");
  EXPECT_EQ(err.str().find("Input required"), std::string::npos);

  err.str("");
  type("abc\n42\n");
  auto number = prompts->text({.title = "Turns",
                               .default_answer = "1000",
                               .validate = [](std::string_view t) -> std::optional<std::string> {
                                 // The validator returns a message to refuse the text and nullopt
                                 // to accept it, so "abc" leads to a second reading and "42" ends
                                 // the dialog.
                                 if (t.find_first_not_of("0123456789") != std::string_view::npos) {
                                   return "Please enter a valid number";
                                 }
                                 return std::nullopt;
                               }});
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, "42");
  EXPECT_NE(err.str().find("? Turns 1000 (default)\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("Please enter a valid number\n"), std::string::npos);

  type("\n");
  auto optional = prompts->text({.title = "Hint", .required = false});
  ASSERT_TRUE(optional);
  EXPECT_EQ(*optional, "");
}

TEST_F(LineDialogs, ConfirmStartsOnTheGivenAnswer) {
  // Four lines serve three calls: the empty ones take the defaults false and true, then "maybe" is
  // not understood and the third call reads on to "Y".
  type("\n\nmaybe\nY\n");
  EXPECT_EQ(prompts->confirm("Sure?"), false);
  EXPECT_EQ(prompts->confirm("Sure?", true), true);
  EXPECT_EQ(prompts->confirm("Sure?"), true);
}

}  // namespace
}  // namespace tovan::configure
