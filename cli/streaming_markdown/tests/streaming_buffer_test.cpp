#include "tovan/streaming_markdown/streaming_buffer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovan::streaming_markdown {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> pushes;
  // What each push hands back; nullopt: nothing.
  std::vector<std::optional<std::string>> returned;
  std::string left;
};

class StreamingBufferCases : public ::testing::TestWithParam<Case> {};

TEST_P(StreamingBufferCases, HandsBackPrintablePrefixes) {
  const Case& c = GetParam();
  StreamingBuffer buffer;
  for (std::size_t i = 0; i < c.pushes.size(); ++i) {
    EXPECT_EQ(buffer.push(c.pushes[i]), c.returned[i]) << "push " << i;
  }
  EXPECT_EQ(buffer.text(), c.left);
}

const std::optional<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingBufferCases,
    ::testing::Values(
        Case{"plain_mid_word", {"Hello wor"}, {"Hello wor"}, ""},
        Case{"bold_across_fragments", {"Some **bol", "d** text"}, {"Some ", "**bold** text"}, ""},
        Case{"fence_held_until_closed", {"```sh\n", "ls\n", "```\nAfter"}, {none, none, "```sh\nls\n```\nAfter"}, ""},
        Case{"tilde_line_is_content_of_backtick_fence", {"```\n~~~\nx\n"}, {none}, "```\n~~~\nx\n"},
        Case{"longer_fence_closes", {"```\na\n````\n"}, {"```\na\n````\n"}, ""},
        Case{"fence_with_info_is_content", {"```\na\n```js\nb\n"}, {none}, "```\na\n```js\nb\n"},
        Case{"closing_fence_without_newline", {"```\na\n```"}, {"```\na\n```"}, ""},
        Case{"shorter_fence_is_content", {"````\na\n```\n"}, {none}, "````\na\n```\n"},
        Case{"heading_waits_for_newline", {"## Title", "\n"}, {none, "## Title\n"}, ""},
        Case{"hashtag_is_no_heading", {"#hashtag x"}, {"#hashtag x"}, ""},
        Case{"seven_hashes_is_no_heading", {"####### x"}, {"####### x"}, ""},
        Case{"table_released_by_empty_line",
             {"| a | b |\n|---|---|\n| 1 | 2 |\n", "\n"},
             {none, "| a | b |\n|---|---|\n| 1 | 2 |\n\n"},
             ""},
        Case{"table_released_by_ordinary_line", {"| a |\n", "next"}, {none, "| a |\nnext"}, ""},
        Case{"snake_case_holds_emphasis", {"snake_case"}, {"snake"}, "_case"},
        Case{"code_span_needs_same_run", {"``a`b`` z"}, {"``a`b`` z"}, ""},
        Case{"open_code_span_held", {"x ``a`b"}, {"x "}, "``a`b"},
        Case{"escaped_star", {"a \\* b"}, {"a \\* b"}, ""},
        Case{"link_held_until_paren", {"see [text](u", ")!"}, {"see ", "[text](u)!"}, ""},
        Case{"image_held_until_paren", {"![alt](u", ")"}, {none, "![alt](u)"}, ""},
        Case{"triple_star_opens_both", {"***x", "*** y"}, {none, "***x*** y"}, ""},
        Case{"multibyte_text_cut_on_token", {"héllo *wö"}, {"héllo "}, "*wö"},
        // A character whose bytes come in two fragments waits for the rest of itself.
        Case{"split_character_waits", {"na\xc3", "\xafve \xe2\x82", "\xac"}, {"na", "\xc3\xafve ", "\xe2\x82\xac"}, ""},
        Case{"split_character_alone", {"\xf0\x9f", "\x98"}, {none, none}, "\xf0\x9f\x98"},
        // So does an escape sequence, until its end or the end of its line.
        Case{"split_title_sequence_waits", {"a \x1b]0;PW", "NED\x07 b"}, {"a ", "\x1b]0;PWNED\x07 b"}, ""},
        Case{"split_control_sequence_waits", {"\x1b", "[2", "J x"}, {none, none, "\x1b[2J x"}, ""},
        // A backslash before one escapes nothing: the sequence is still whole or held.
        Case{"backslash_before_a_sequence", {"a \\\x1b]0;x [b](u\nz"}, {"a \\\x1b]0;x [b](u\nz"}, ""},
        Case{"open_sequence_ends_with_its_line", {"x\x1b]0;never", "\nnext"}, {"x", "\x1b]0;never\nnext"}, ""},
        // A carriage return waits for the line feed that may make it a line break.
        Case{"split_line_break_waits", {"one\r", "\ntwo\r"}, {"one", "\r\ntwo"}, "\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// The start of the line that the next handed-back piece goes on with.
TEST(StreamingBufferTest, KeepsTheOpenLineOfWhatItHandedBack) {
  StreamingBuffer buffer;
  EXPECT_EQ(buffer.push("The"), "The");
  EXPECT_EQ(buffer.push(" quick"), " quick");
  EXPECT_EQ(buffer.open_line(), "The quick");
  EXPECT_EQ(buffer.push(" fox.\nNext **b"), " fox.\nNext ");
  EXPECT_EQ(buffer.open_line(), "Next ");
  EXPECT_EQ(buffer.push("**\n"), "**b**\n");
  EXPECT_EQ(buffer.open_line(), "");
  EXPECT_EQ(buffer.push("tail"), "tail");
  EXPECT_EQ(buffer.flush(), "");
  EXPECT_EQ(buffer.open_line(), "");
}

TEST(StreamingBufferTest, ResumesInsideLongFenceAndFlushReturnsOpenBlock) {
  StreamingBuffer buffer;
  EXPECT_EQ(buffer.push("```\n"), std::nullopt);
  // Only fence characters so far: nothing to resume from but the start.
  EXPECT_EQ(buffer.state().scan_pos, 0u);
  EXPECT_EQ(buffer.push("line one\nline two\n"), std::nullopt);
  // The scan resumes at the last line start before the end of the last real line.
  EXPECT_EQ(buffer.state().scan_pos, std::string("```\nline one\n").size());
  EXPECT_TRUE(buffer.state().in_fence);
  EXPECT_EQ(buffer.push("``"), std::nullopt);
  EXPECT_EQ(buffer.push("`\ntail"), "```\nline one\nline two\n```\ntail");

  EXPECT_EQ(buffer.push("```\nopen"), std::nullopt);
  EXPECT_EQ(buffer.flush(), "```\nopen");
  EXPECT_EQ(buffer.text(), "");
  EXPECT_EQ(buffer.state(), StreamingBuffer::ScanState{});
}

}  // namespace
}  // namespace tovan::streaming_markdown
