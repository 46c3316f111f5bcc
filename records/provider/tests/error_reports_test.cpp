/*
 * Checks how provider failures are turned into messages for the conversation, how other failures
 * become execution errors, and how unreadable images are reported. The first test compares a table
 * of errors with the exact text and kind expected. The last one writes real files to a temporary
 * directory, because load_image_file takes a path.
 */
#include "tovan/provider/error_reports.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/conversation/provider_error_texts.hpp"
#include "tovan/provider/image_loading.hpp"

namespace tovan::provider {
namespace {

using conversation::ErrorContent;
using conversation::ErrorContentKind;

// Network and context-length errors have wording of their own, while the other kinds tried here
// share the "Ran into this error" frame. The kind is checked apart from the text, since it can be
// specific even when the text is generic, as for exhausted credits. The retry delay of 3 seconds
// and the top-up link do not appear in the text.
TEST(ErrorReports, ConversationReportByKind) {
  struct Case {
    ProviderError error;
    std::string text;
    ErrorContentKind kind;
  };
  const std::string timed_out = conversation::request_timed_out_text();
  const Case cases[] = {
      {ProviderError::network_error(timed_out),
       "Network error: " + timed_out + "\n\nPlease resend your message to try again.", ErrorContentKind::Other},
      {ProviderError::not_configured(),
       "Ran into this error: Provider is not configured.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::Other},
      {ProviderError::rate_limit_exceeded("slow down", std::chrono::seconds(3)),
       "Ran into this error: Rate limit exceeded: slow down.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::Other},
      {ProviderError::context_length_exceeded("too long"),
       "Context length exceeded: too long\n\nThe conversation is too long for the model's context window.",
       ErrorContentKind::ContextLengthExceeded},
      {ProviderError::credits_exhausted("none left", "https://pay.example/top-up"),
       "Ran into this error: Credits exhausted: none left.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::CreditsExhausted},
      {ProviderError::authentication("bad key"),
       "Ran into this error: Authentication error: bad key.\n\nPlease retry if you think this is a transient or "
       "recoverable error.",
       ErrorContentKind::Authentication},
  };
  for (const auto& c : cases) {
    const auto message = message_from_provider_error(c.error);
    // Asserted first, since the next line indexes content[0].
    ASSERT_EQ(message.content.size(), 1u) << c.text;
    const auto* item = std::get_if<ErrorContent>(&message.content[0]);
    ASSERT_NE(item, nullptr) << c.text;
    EXPECT_EQ(item->message, c.text);
    EXPECT_EQ(item->kind, c.kind) << c.text;
    // The report is meant for the person reading the conversation and is kept out of what the
    // agent sees.
    EXPECT_TRUE(message.metadata.user_visible);
    EXPECT_FALSE(message.metadata.agent_visible);
  }
}

TEST(ErrorReports, ExecutionErrorsFromJsonFailuresAndMessages) {
  EXPECT_EQ(execution_error_from(json::Error("missing field `id`", json::Position{3, 7})),
            ProviderError::execution_error("serialize error: missing field `id` at line 3 column 7"));
  EXPECT_EQ(execution_error_from(json::Error("invalid type: null, expected a string")),
            ProviderError::execution_error("serialize error: invalid type: null, expected a string"));
  EXPECT_EQ(execution_error_from(std::string("tool went away")), ProviderError::execution_error("tool went away"));
}

TEST(ErrorReports, ImageLoadFailuresAreFailedRequests) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tovan-images-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and pattern holds the
  // real directory name only after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const auto text = dir / "notes.png";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load. The name ends in .png to show that the content, not the extension, decides.
  std::ofstream(text) << "plain words, not a picture";
  auto bad = load_image_file(text);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ProviderErrorKind::RequestFailed);
  EXPECT_EQ(bad.error().details, "File is not a valid image");

  const auto png = dir / "dot.png";
  // The eight-byte PNG signature and four zero bytes, with no picture data: the loader accepts the
  // file on its leading bytes. The binary mode below keeps the line-ending bytes unaltered.
  const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  auto good = load_image_file(png);
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(good->mime_type, "image/png");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovan::provider
