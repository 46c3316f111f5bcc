/*
 * Checks completion and hints of the prompt line against a small fixed set of providers and
 * prompts. PromptHelper reads its data from a shared CompletionCache and asks callbacks for
 * skills, the configured provider and the newline key. The same cache carries the hint state,
 * which InterruptKeyHandler sets and the hint reads, so the order of key presses and hint calls
 * matters in those tests.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/os/temp_file.hpp>

#include "tovan/input/prompt_helper.hpp"
#include "tovan/input/prompt_keys.hpp"

namespace tovan::input {
namespace {

using Names = std::vector<std::string>;

Names displays(const Completion& c) {
  Names out;
  for (const auto& candidate : c.candidates) out.push_back(candidate.display);
  return out;
}
Names replacements(const Completion& c) {
  Names out;
  for (const auto& candidate : c.candidates) out.push_back(candidate.replacement);
  return out;
}

// `required` has three states, true, false and not stated, and completion treats the last unlike
// false.
PromptArgumentInfo arg(std::string name, std::optional<bool> required) {
  return {.name = std::move(name), .description = std::nullopt, .required = required};
}

class Helper : public ::testing::Test {
protected:
  Helper() {
    // The prompt "review" has one argument for each state of `required`, and "compose" has no
    // argument list at all; the table of argument rules depends on both.
    CompletionSources s;
    s.current_provider = "openai";
    s.providers = {{.name = "openai", .known_models = {"gpt-4o", "gpt-5", "o3"}, .inventory_models = {},
                    .configured_model = {}},
                   {.name = "ollama", .known_models = {"llama"}, .inventory_models = {}, .configured_model = {}}};
    s.prompts["code"] = {{.name = "review",
                          .description = std::nullopt,
                          .arguments = std::vector{arg("path", true), arg("depth", false), arg("style", std::nullopt)},
                          .extension = {}},
                         {.name = "compose", .description = std::nullopt, .arguments = std::nullopt, .extension = {}}};
    cache->rebuild(s);
  }

  // Completes with the cursor at the end of the line, the one place where slash commands are
  // offered.
  Completion complete(std::string_view line) const { return helper.complete(line, line.size()); }

  // Declared before `helper`, whose initializer takes this pointer. The constructor body fills the
  // cache afterwards, and the helper sees that because both share the object.
  std::shared_ptr<CompletionCache> cache = std::make_shared<CompletionCache>();
  // Counts the calls of the skill callback, to tell a fresh request from a remembered list.
  int skill_asks = 0;
  PromptHelper helper{cache, {.skill_names =
                                  [this] {
                                    ++skill_asks;
                                    return Names{"Deploy", "debug", "write"};
                                  },
                              .configured_provider = [] { return std::optional<std::string>("ollama"); },
                              .newline_key = [] { return U'j'; }}};
};

TEST_F(Helper, SlashCommandsInByteOrder) {
  auto all = complete("/");
  EXPECT_EQ(all.start, 0u);
  EXPECT_EQ(displays(all), (Names{"/?", "/builtin", "/clear", "/compact", "/doctor", "/exit", "/extension", "/goal",
                                  "/grind", "/help", "/mode", "/model", "/new", "/prompt", "/prompts", "/quit",
                                  "/skills", "/status", "/t"}));
  // The replacement ends in a blank, so the argument can follow at once. Commands match by case,
  // unlike the arguments below.
  EXPECT_EQ(replacements(complete("/mo")), (Names{"/mode ", "/model "}));
  EXPECT_TRUE(complete("/MO").candidates.empty());
  // Only at the end of the line.
  auto inside = helper.complete("/mo", 1);
  // With nothing to offer, the start is the cursor itself, here 1.
  EXPECT_EQ(inside.start, 1u);
  EXPECT_TRUE(inside.candidates.empty());
}

TEST_F(Helper, ArgumentRulesTable) {
  struct Case {
    std::string_view line;
    std::size_t start;
    Names replaced;
  };
  // `start` is where the replaced word begins: in "/prompt review d" the d sits at 15. After "x=1"
  // the missing "path=" is offered at the end, 15 + 3 = 18, so the typed word stays. An optional
  // argument such as depth is offered without a prefix only once the required path is given.
  const Case cases[] = {
      {"/mode ", 6, {"auto ", "approve ", "smart_approve ", "chat "}},
      {"/mode A", 6, {"auto ", "approve "}},
      {"/mode a b", 9, {}},
      {"/prompts ", 9, {"--extension "}},
      {"/prompts --e", 9, {"--extension "}},
      {"/prompts foo", 12, {}},
      {"/prompt ", 8, {"review", "compose"}},
      {"/prompt co", 8, {"compose"}},
      {"/prompt review ", 15, {"path="}},
      {"/prompt review path=x ", 22, {"depth="}},
      {"/prompt review path=x depth=2 ", 30, {}},
      {"/prompt review d", 15, {"depth="}},
      {"/prompt review s", 15, {"style="}},  // no required flag: prefix matching only
      {"/prompt review x=1", 18, {"path="}},
      {"/prompt review -", 15, {"--info"}},
      {"/prompt review --x", 18, {}},
      {"/prompt compose ", 16, {}},
      {"/prompt nothing ", 16, {}},
      {"/model --p", 7, {"--provider "}},
      {"/model --provider", 17, {}},
      {"/model --provider ", 18, {"openai ", "ollama "}},
      {"/model --provider ol", 18, {"ollama "}},
      {"/model --provider openai ", 25, {"gpt-4o ", "gpt-5 ", "o3 "}},
      {"/model --provider openai gpt-5", 25, {"gpt-5 "}},
      {"/model --provider nope ", 23, {}},
      {"/model g", 7, {"gpt-4o ", "gpt-5 "}},
      {"/t x", 4, {}},
      {"/unknown x", 10, {}},
      {"", 0, {}},
      {"look at -flag", 13, {}},
      {"set a=b", 7, {}},
      {"/ ", 2, {}},
  };
  for (const auto& c : cases) {
    auto got = complete(c.line);
    EXPECT_EQ(replacements(got), c.replaced) << c.line;
    // The start has a meaning only when there is something to insert, so rows without candidates
    // don't check it.
    if (!c.replaced.empty()) {
      EXPECT_EQ(got.start, c.start) << c.line;
    }
  }
}

TEST_F(Helper, ModelsOfTheConfiguredProviderWhenTheCacheHasNone) {
  // An empty current provider makes the helper ask its callback, which answers "ollama", and the
  // models then come from that entry of the cache.
  cache->rebuild({.prompts = {},
                  .providers = {{.name = "ollama", .known_models = {"llama"}, .inventory_models = {},
                                 .configured_model = {}}},
                  .current_provider = ""});
  EXPECT_EQ(replacements(complete("/model l")), Names{"llama "});
}

TEST_F(Helper, SkillsAreDiscoveredOnEveryRequest) {
  EXPECT_EQ(replacements(complete("/skills ")), (Names{"Deploy ", "debug ", "write "}));
  // Only the last word is completed: "/skills " is 8 characters and "write " 6 more, so it starts
  // at 14. "de" finds "Deploy" too, since case is ignored.
  auto d = complete("/skills write de");
  EXPECT_EQ(d.start, 14u);
  EXPECT_EQ(replacements(d), (Names{"Deploy ", "debug "}));
  // Two completions, two calls: the names are not kept between requests.
  EXPECT_EQ(skill_asks, 2);
}

TEST_F(Helper, FilePathsOfTheLastWord) {
  auto folder = os::TempFolder::create().value();
  const auto base = folder.path().string();
  // "Docs" and "doc notes.md" differ in case to show that "do" matches both, while "readme" must
  // stay out.
  std::filesystem::create_directories(folder.path() / "Docs");
  std::ofstream(folder.path() / "doc notes.md") << "x";
  std::ofstream(folder.path() / "readme") << "x";

  const std::string line = "open " + base + "/do";
  auto found = complete(line);
  // "open " is 5 characters, so the whole path is replaced, including the folder part.
  EXPECT_EQ(found.start, 5u);
  EXPECT_EQ(displays(found), (Names{"Docs", "doc notes.md"}));
  // A folder ends in a separator; a name with a blank opens a quote.
  EXPECT_EQ(replacements(found), (Names{base + "/Docs/", "\"" + base + "/doc notes.md"}));

  // Inside an open quote the path starts after it.
  const std::string quoted = "open \"" + base + "/doc";
  // The quote stands at 5 and the path starts at 6. Since the quote is already open, the name with
  // a blank gets no second one.
  auto inside = complete(quoted);
  EXPECT_EQ(inside.start, 6u);
  EXPECT_EQ(replacements(inside), (Names{base + "/Docs/", base + "/doc notes.md"}));

  // A folder that doesn't exist gives an empty list, not an error.
  EXPECT_TRUE(complete("open " + base + "/missing/x").candidates.empty());
}

TEST_F(Helper, HintFollowsTheInterruptKey) {
  // Handler and helper work on the same cache, so what a key press sets shows in the next hint.
  InterruptKeyHandler interrupt(cache);
  EXPECT_EQ(helper.hint("", 0), "Enter to send · Ctrl+J newline");

  // Ctrl+C on typed text clears it and resets the state.
  cache->set_hint_state(HintState::Interrupted);
  EXPECT_EQ(helper.hint("", 0), "Interrupted, what should tovan work on instead?");
  // Typed text is cleared first, whatever the state was, so this press does not count towards
  // leaving.
  EXPECT_EQ(interrupt.handle({.line = "abc", .cursor = 3}).kind, key_decoder::EditCommand::Kind::ClearLine);
  EXPECT_EQ(cache->hint_state, HintState::Idle);

  // First Ctrl+C on an empty line arms the exit, the second interrupts the read.
  EXPECT_EQ(interrupt.handle({.line = "", .cursor = 0}).kind, key_decoder::EditCommand::Kind::Redraw);
  // Asking for the hint on an empty line leaves the state armed; otherwise the next press would
  // only arm it again.
  EXPECT_EQ(helper.hint("", 0), "Press Ctrl+C again to exit, or type new instructions to continue");
  EXPECT_EQ(interrupt.handle({.line = "", .cursor = 0}).kind, key_decoder::EditCommand::Kind::Interrupt);
  EXPECT_EQ(cache->hint_state, HintState::ExitArmed);

  // Typing resets it.
  EXPECT_EQ(helper.hint("x", 1), std::nullopt);
  EXPECT_EQ(cache->hint_state, HintState::Idle);
}

TEST(NewlineKey, FirstCharacterLowerCasedExceptCAndM) {
  struct Case {
    std::optional<std::string_view> setting;
    char32_t key;
  };
  // "C" and "m" fall back to j because Ctrl+C interrupts and terminals send Ctrl+M as the Enter
  // byte. Only the first character counts, so "kx" gives k, and é must be read as a whole
  // character, not as its first byte.
  const Case cases[] = {{"K", U'k'}, {"kx", U'k'}, {"C", U'j'}, {"m", U'j'}, {"", U'j'}, {std::nullopt, U'j'},
                        {"é", U'é'}, {"5", U'5'}};
  for (const auto& c : cases) EXPECT_EQ(newline_key_from(c.setting), c.key) << c.setting.value_or("(none)");
}

}  // namespace
}  // namespace tovan::input
