#include "tovan/output/elicitation_prompt.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "terminal_fixture.hpp"
#include "tovan/base/try.hpp"

namespace tovan::output {
namespace {

using conversation::ElicitationAction;
using conversation::Json;
using testing::Terminal;

// Answers from a script; records what was asked.
class ScriptedPrompts final : public TerminalPrompts {
public:
  std::deque<std::expected<std::size_t, PromptError>> answers;
  std::vector<std::string> asked;
  std::vector<std::vector<ChoiceEntry>> lists;
  std::vector<std::size_t> initial;
  std::vector<bool> defaults;

  std::expected<bool, PromptError> confirm(std::string_view question, bool default_yes) override {
    asked.emplace_back(question);
    defaults.push_back(default_yes);
    TOVAN_TRY(auto a, next());
    return a != 0;
  }
  std::expected<std::size_t, PromptError> select(std::string_view label, const std::vector<ChoiceEntry>& entries,
                                                 std::size_t first) override {
    asked.emplace_back(label);
    lists.push_back(entries);
    initial.push_back(first);
    return next();
  }
  // The elicitation form never offers several choices.
  std::expected<std::vector<std::size_t>, PromptError> multi_select(std::string_view label,
                                                                    const std::vector<ChoiceEntry>&) override {
    asked.emplace_back(label);
    return std::unexpected(PromptError{false, "unexpected multiple choice"});
  }

private:
  std::expected<std::size_t, PromptError> next() {
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
};

const PromptError kInterrupted{true, "Interrupted"};

TEST(ElicitationApprovalTest, YesNoWithoutProperties) {
  Terminal term(true, {{"NO_COLOR", ""}});
  ScriptedPrompts prompts;
  prompts.answers = {0, 1};
  auto declined = prompt_elicitation("", Json::object(), prompts);
  ASSERT_TRUE(declined);
  EXPECT_EQ(declined->action, ElicitationAction::Decline);
  auto accepted = prompt_elicitation("Go ahead", Json{{"properties", Json::object()}}, prompts);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->action, ElicitationAction::Accept);
  EXPECT_EQ(accepted->content, Json::object());
  EXPECT_EQ(prompts.asked, (std::vector<std::string>{"Approve this action?", "Approve?"}));
  EXPECT_EQ(prompts.defaults, (std::vector<bool>{true, true}));
  EXPECT_EQ(term.out(), "\nGo ahead\n");
}

TEST(ElicitationChoiceTest, SingleChoiceList) {
  Terminal term(true, {{"NO_COLOR", ""}});
  const Json one_of = Json::array({Json{{"const", "a"}, {"title", "Alpha"}}, Json{{"const", "b"}}});
  const Json optional_schema{{"properties", {{"pick", {{"oneOf", one_of}, {"description", "one"}}}}}};
  ScriptedPrompts prompts;
  prompts.answers = {2, 0, 1, std::unexpected(kInterrupted)};
  auto skipped = prompt_elicitation("", optional_schema, prompts);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->action, ElicitationAction::Accept);
  EXPECT_EQ(skipped->content, Json::object());
  ASSERT_EQ(prompts.lists[0].size(), 3u);
  EXPECT_EQ(prompts.lists[0][0].label, "Alpha");
  EXPECT_EQ(prompts.lists[0][2].label, "Skip");
  EXPECT_EQ(prompts.asked[0], "pick (one)");

  Json required_schema = optional_schema;
  required_schema["required"] = Json::array({"pick"});
  auto chosen = prompt_elicitation("", required_schema, prompts);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->content, (Json{{"pick", "a"}}));
  EXPECT_EQ(prompts.lists[1].size(), 2u);

  Json with_default = optional_schema;
  with_default["properties"]["pick"]["default"] = "b";
  auto defaulted = prompt_elicitation("", with_default, prompts);
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->content, (Json{{"pick", "b"}}));
  EXPECT_EQ(prompts.lists[2].size(), 2u);
  EXPECT_EQ(prompts.initial[2], 1u);

  auto cancelled = prompt_elicitation("", required_schema, prompts);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->action, ElicitationAction::Cancel);
}

TEST(ElicitationFormTest, RedirectedInputAnswersByLine) {
  // Off a terminal even an "enum" property is asked by line, after its options.
  Terminal term(false, {}, "2\n0\n\n");
  ScriptedPrompts prompts;
  const Json schema{{"properties",
                     {{"c", {{"enum", {"a", "b", "c"}}}},
                      {"d", {{"enum", {"a", "b", "c"}}, {"description", "why"}}},
                      {"e", {{"type", "integer"}, {"default", {1, 2}}}}}},
                    {"required", {"d"}}};
  auto form = prompt_elicitation("", schema, prompts);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->action, ElicitationAction::Accept);
  EXPECT_EQ(form->content, (Json{{"c", "b"}, {"d", "0"}, {"e", {1, 2}}}));
  EXPECT_EQ(term.out(), "  Options: a, b, c\nc:   Options: a, b, c\nd (why)*: e [[1,2]]: \n");
  EXPECT_TRUE(prompts.asked.empty());
}

TEST(ElicitationFormTest, TypedAnswersAndMissingRequired) {
  const Json schema{{"properties", {{"n", {{"type", "number"}}}, {"i", {{"type", "integer"}}}}}, {"required", {"n"}}};
  for (const char* bad : {"abc", "inf"}) {
    Terminal term(false, {}, std::string(bad) + "\n");
    ScriptedPrompts prompts;
    auto declined = prompt_elicitation("", schema, prompts);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->action, ElicitationAction::Decline) << bad;
    EXPECT_EQ(declined->content, Json::object());
    EXPECT_TRUE(term.out().ends_with("Required field 'n' is missing\n")) << term.out();
  }
  Terminal term(false, {}, "2\nx\n");
  ScriptedPrompts prompts;
  auto accepted = prompt_elicitation("", schema, prompts);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->content, (Json{{"n", 2.0}}));
  EXPECT_TRUE(accepted->content["n"].is_number_float());
}

TEST(ElicitationFormTest, TerminalEndOfInputCancelsAndBooleansUseTheirDefault) {
  Terminal term(true, {{"NO_COLOR", ""}}, "first\n");
  ScriptedPrompts prompts;
  const Json schema{{"properties", {{"a", Json::object()}, {"b", Json::object()}}}};
  auto cancelled = prompt_elicitation("", schema, prompts);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->action, ElicitationAction::Cancel);
  EXPECT_EQ(cancelled->content, Json::object());

  prompts.answers = {1};
  auto flag = prompt_elicitation("", Json{{"properties", {{"ok", {{"type", "boolean"}, {"default", true}}}}},
                                          {"required", {"ok"}}},
                                 prompts);
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->content, (Json{{"ok", true}}));
  EXPECT_EQ(prompts.defaults, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace tovan::output
