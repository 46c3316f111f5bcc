/*
 * Checks the round trip of large pastes: capture_paste stores the text in a PasteStore and answers
 * with a numbered placeholder to insert, and expand_paste_placeholders later swaps the stored text
 * back in. The store links the two steps.
 */
#include <gtest/gtest.h>

#include "tovan/input/paste_capture.hpp"

namespace tovan::input {
namespace {

TEST(PastePlaceholder, LinesThenCharacters) {
  struct Case {
    std::string text;
    std::optional<std::string> placeholder;
  };
  // Two lines are enough for the line form, while a single line needs 400 characters: 399 give no
  // placeholder, 399 and a break give one.
  const Case cases[] = {
      {"a\nb\nc", "[Pasted 3 lines #7]"},
      {"a\nb\n", "[Pasted 2 lines #7]"},  // a break at the end is no line
      {"a\n\n\n", std::nullopt},
      {std::string(120, 'x'), std::nullopt},
      {std::string(399, 'x'), std::nullopt},
      {std::string(500, 'x'), "[Pasted 500 chars #7]"},
      {std::string(399, 'x') + "\n", "[Pasted 400 chars #7]"},  // characters count the break
      {std::string(200, 'x') + std::string(200, '\0') , "[Pasted 400 chars #7]"},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_placeholder(c.text, 7), c.placeholder) << c.text.size();
  // Characters, not bytes.
  std::string wide;
  // Each é takes two bytes, so 798 bytes still count as 399 characters.
  for (int i = 0; i < 399; ++i) wide += "é";
  EXPECT_EQ(paste_placeholder(wide, 1), std::nullopt);
}

TEST(PasteCapture, NumbersPastesAndPutsThemBack) {
  PasteStore store;
  EXPECT_EQ(capture_paste(store, "one\r\ntwo\rthree"),
            (key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "[Pasted 3 lines #1]"}));
  // A paste too small for a placeholder uses up no number, so the next one is #2.
  EXPECT_EQ(capture_paste(store, "short"), (key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "short"}));
  EXPECT_EQ(capture_paste(store, "x\ny"), (key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "[Pasted 2 lines #2]"}));
  EXPECT_EQ(store.paste_count, 2u);

  EXPECT_EQ(expand_paste_placeholders("see [Pasted 2 lines #2] and [Pasted 3 lines #1]!", store),
            "see x\ny and one\ntwo\nthree!");
  // Edited or never-made placeholders stay as typed.
  EXPECT_EQ(expand_paste_placeholders("[Pasted 3 lines #] [Pasted 9 lines #9]", store),
            "[Pasted 3 lines #] [Pasted 9 lines #9]");

  // A well-formed placeholder stays as typed when the store holds no paste of that number.
  PasteStore empty;
  EXPECT_EQ(expand_paste_placeholders("[Pasted 3 lines #1]", empty), "[Pasted 3 lines #1]");
}

TEST(PasteCapture, InsertedTextIsNotScannedAgain) {
  // The first paste contains the exact placeholder of the second, so a repeated scan over expanded
  // text would wrongly replace it.
  PasteStore store;
  (void)capture_paste(store, "first\n[Pasted 2 lines #2]");
  (void)capture_paste(store, "second\nsecond");
  EXPECT_EQ(expand_paste_placeholders("[Pasted 2 lines #1]", store), "first\n[Pasted 2 lines #2]");
}

}  // namespace
}  // namespace tovan::input
