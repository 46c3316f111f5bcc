#include "tovan/gateway/telegram_texts.hpp"

#include <numeric>

#include <gtest/gtest.h>

namespace tovan::gateway {
namespace {

std::string joined(const std::vector<std::string>& chunks) {
  return std::accumulate(chunks.begin(), chunks.end(), std::string());
}

TEST(SplitMessage, CutsAtTheRightPlaceAndLosesNothing) {
  EXPECT_EQ(split_message(""), std::vector<std::string>{""});
  EXPECT_EQ(split_message(std::string(4096, 'a')).size(), 1u);
  EXPECT_EQ(split_message(std::string(4097, 'a')).size(), 2u);

  // A line feed anywhere in the window wins over a later space.
  std::string text(5000, 'a');
  text[100] = '\n';
  text[3000] = ' ';
  auto chunks = split_message(text);
  // 101 bytes up to the line feed, then the rest cut again at the space.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 101u);
  EXPECT_EQ(chunks[1].size(), 2900u);
  EXPECT_EQ(joined(chunks), text);

  std::string spaced(5000, 'b');
  spaced[3000] = ' ';
  EXPECT_EQ(split_message(spaced)[0].size(), 3001u);

  // Never inside a character: "é" is two bytes, and one starts at byte 4095.
  std::string wide(4095, 'c');
  for (int i = 0; i < 600; ++i) wide += "\xC3\xA9";
  chunks = split_message(wide);
  EXPECT_EQ(chunks[0].size(), 4095u);
  EXPECT_EQ(joined(chunks), wide);
  for (const auto& c : chunks) EXPECT_LE(c.size(), kMaxMessageLength);
}

TEST(VoiceFiles, ExtensionsFromMimeTypes) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "ogg"},        {"audio/ogg; codecs=opus", "ogg"}, {"AUDIO/MPEG", "mp3"},
      {"audio/x-m4a", "m4a"},       {"audio/mp4", "m4a"},              {"audio/vnd.wave", "wav"},
      {"audio/flac", "flac"},       {"audio/x.y", "ogg"},              {"video/mp4", "ogg"},
      {"audio/-abc", "ogg"},        {"audio/abcdefghijklmnopq", "ogg"}, {"audio/abcdefghijklmnop", "abcdefghijklmnop"},
      {"audio/", ""},
  };
  for (const auto& [mime, ext] : cases) EXPECT_EQ(voice_file_extension(mime), ext) << mime.value_or("(none)");
}

TEST(VoiceFiles, PromptNamesTheFile) {
  const std::string tail =
      "\n\nPlease transcribe this audio file using available command-line tools (e.g. whisper, ffmpeg, sox, or any "
      "STT utility you can find on this system) and then respond to what the user said. If no transcription tool is "
      "available, let the user know and ask them to type their message instead.";
  EXPECT_EQ(voice_message_prompt(3, "/tmp/tovan_voice_aB3xY9.ogg", std::string("audio/ogg")),
            "The user sent a voice message (duration: 3s). The audio file is saved at: /tmp/tovan_voice_aB3xY9.ogg "
            "The file format is audio/ogg." + tail);
  EXPECT_EQ(voice_message_prompt(std::nullopt, "/p", std::nullopt),
            "The user sent a voice message. The audio file is saved at: /p" + tail);
}

}  // namespace
}  // namespace tovan::gateway
