/*
 * Checks how the decoder turns terminal bytes into key events. Whole inputs run through a table,
 * each expected to leave nothing held; split inputs go through one decoder, whose feed() returns
 * only the events completed so far and keeps the rest for the next call. A last case tells a
 * pasted burst from typing by where its line break stands.
 */
#include <gtest/gtest.h>

#include "tovan/key_decoder/key_decoder.hpp"

namespace tovan::key_decoder {
namespace {

KeyEvent k(KeyCode code) { return {.key = Key::of(code), .paste = {}}; }
KeyEvent ch(char32_t c) { return {.key = Key::character(c), .paste = {}}; }
KeyEvent ctrl(char c) { return {.key = Key::control(c), .paste = {}}; }
KeyEvent paste(std::string text) { return {.key = Key::of(KeyCode::Paste), .paste = std::move(text)}; }

TEST(KeyDecoder, BytesToKeys) {
  struct Case {
    std::string_view bytes;
    std::vector<KeyEvent> keys;
  };
  // 0x0a is expected as Ctrl+J while 0x0d is Enter. "\x1b" "b" is two literals because a hex
  // escape would take the b as another digit.
  const Case cases[] = {
      {"aé€😀", {ch(U'a'), ch(U'é'), ch(U'€'), ch(U'😀')}},
      {"\t\x7f\x08\r", {k(KeyCode::Tab), k(KeyCode::Backspace), k(KeyCode::Backspace), k(KeyCode::Enter)}},
      {"\x03\x04\x0a", {ctrl('c'), ctrl('d'), ctrl('j')}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOH\x1b[F\x1b[3~\x1b[Z",
       {k(KeyCode::Up), k(KeyCode::Down), k(KeyCode::Right), k(KeyCode::Left), k(KeyCode::Home), k(KeyCode::End),
        k(KeyCode::Delete), k(KeyCode::BackTab)}},
      {"\x1b[1;5C", {{.key = {.code = KeyCode::Right, .ch = 0, .ctrl = true}, .paste = {}}}},
      {"\x1b" "b", {{.key = {.code = KeyCode::Char, .ch = U'b', .alt = true}, .paste = {}}}},
      {"\x1b[200~one\r\ntwo\x1b[201~x", {paste("one\r\ntwo"), ch(U'x')}},
      {"\x1b[99q", {}},  // unknown sequences are dropped whole
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(c.bytes), c.keys) << c.bytes;
    EXPECT_FALSE(decoder.holding()) << c.bytes;
  }
}

// One decoder serves all steps, so each must leave it empty for the next.
TEST(KeyDecoder, SequencesSplitAcrossReads) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.holding());
  EXPECT_EQ(decoder.feed("[A"), std::vector<KeyEvent>{k(KeyCode::Up)});
  // The euro sign is E2 82 AC; two of its three bytes yield no event.
  EXPECT_TRUE(decoder.feed("\xe2\x82").empty());
  EXPECT_EQ(decoder.feed("\xac"), std::vector<KeyEvent>{ch(U'€')});

  // A paste whose end marker arrives in pieces.
  EXPECT_TRUE(decoder.feed("\x1b[200~abc\x1b[2").empty());
  // An open paste does not count as holding, though its text is kept until "01~" completes the end
  // marker.
  EXPECT_FALSE(decoder.holding());
  EXPECT_EQ(decoder.feed("01~"), std::vector<KeyEvent>{paste("abc")});

  // A lone Escape comes out when the caller gives up waiting.
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_EQ(decoder.flush(), std::vector<KeyEvent>{k(KeyCode::Escape)});
}

TEST(KeyDecoder, ABurstWithALineBreakInsideIsAPaste) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.feed("line one\nline two"), std::vector<KeyEvent>{paste("line one\nline two")});
  // Typing: the line break ends the burst.
  EXPECT_EQ(decoder.feed("ok\r"), (std::vector<KeyEvent>{ch(U'o'), ch(U'k'), k(KeyCode::Enter)}));
}

}  // namespace
}  // namespace tovan::key_decoder
