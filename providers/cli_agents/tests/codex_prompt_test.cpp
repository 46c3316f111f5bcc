// The conversation as the Codex agent reads it on its standard input.
#include <gtest/gtest.h>

#include <filesystem>

#include "tovan/cli_agents/transcript.hpp"
#include "tovan/provider_testing/tool_messages.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::cli_agents {
namespace {

using conversation::ImageContent;
using conversation::Message;
using conversation::TextContent;

std::string prompt_text(std::string_view system, const std::vector<Message>& messages) {
  auto dir = *os::TempFolder::create();
  auto p = build_codex_prompt(system, messages, dir.path());
  return p ? p->text : "error: " + p.error().details;
}

TEST(CodexPrompt, VisibleMessagesWithTheirPiecesAndTheClosingPrefix) {
  const Message hidden = Message::user().with_text("secret").with_metadata(conversation::MessageMetadata::user_only());
  EXPECT_EQ(prompt_text("S", {Message::user().with_text("A"), Message::assistant().with_text("B"), hidden,
                              Message::user().with_text("C")}),
            "S\n\nHuman: A\n\nAssistant: B\n\nHuman: C\n\nAssistant: ");
  EXPECT_EQ(prompt_text("", {}), "Assistant: ");
  EXPECT_EQ(prompt_text("# Extensions\nx", {Message::user().with_text("A")}), "Human: A\n\nAssistant: ");
  const std::vector<Message> tools = {
      Message::assistant().with_content(provider_testing::call("I", "N")),
      Message::user().with_content(provider_testing::result("I", {TextContent{"A"}, ImageContent{"AAA", "image/png"},
                                                                  TextContent{"B"}}))};
  EXPECT_EQ(prompt_text("", tools), "Assistant: [tool_use: N id=I]\n\nHuman: [tool_result id=I] A\nB\n\nAssistant: ");
}

TEST(CodexPrompt, ImagesBecomeFilesAndARefusedOneLeavesNone) {
  auto dir = *os::TempFolder::create();
  const Message two = Message::user()
                          .with_content(ImageContent{"iVBORw0KGgo=", "image/png"})
                          .with_content(ImageContent{"/9j/4A==", "image/jpeg"});
  {
    auto p = build_codex_prompt("", {two}, dir.path());
    ASSERT_TRUE(p) << p.error().details;
    EXPECT_EQ(p->text, "Human: \nAssistant: ");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 2);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  const std::pair<ImageContent, std::string> refused[] = {
      {{"R0lGODlh", "image/gif"}, "Unsupported image MIME type for Codex: image/gif"},
      // The data is read before its kind.
      {{"not base64!", "image/gif"}, "Failed to decode image: "},
  };
  for (const auto& [image, message] : refused) {
    auto p = build_codex_prompt("", {Message::user().with_content(ImageContent{"iVBORw0KGgo=", "image/png"}),
                                     Message::user().with_content(image)},
                                dir.path());
    ASSERT_FALSE(p) << image.mime_type;
    EXPECT_TRUE(p.error().details.starts_with(message)) << p.error().details;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << image.data;
  }
}

}  // namespace
}  // namespace tovan::cli_agents
